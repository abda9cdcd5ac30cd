// The memory store. (Skeleton: the memory work fills it in.)
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace quorrin::memory {

class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}
  static std::string DefaultPath();

 private:
  std::mutex mu_;
  std::string path_;
};

std::shared_ptr<Store> NewStore(const std::string& path);

}  // namespace quorrin::memory
