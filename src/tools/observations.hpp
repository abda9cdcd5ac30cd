// Read-before-write observations shared by the file tools. (Skeleton: the
// file-reading work fills it in.)
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace quorrin::tools {

class Observations {
 private:
  std::mutex mu_;
};

}  // namespace quorrin::tools
