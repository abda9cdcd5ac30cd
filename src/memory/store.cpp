#include "memory/store.hpp"

#include "util/paths.hpp"

namespace quorrin::memory {

std::string Store::DefaultPath() { return paths::join(paths::config_dir(), "memory.json"); }

std::shared_ptr<Store> NewStore(const std::string& path) { return std::make_shared<Store>(path); }

}  // namespace quorrin::memory
