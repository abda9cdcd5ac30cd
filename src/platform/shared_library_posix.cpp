#include <dlfcn.h>

#include "platform/shared_library.hpp"

namespace quorrin::platform {

Result<SharedLibrary> SharedLibrary::Load(const std::string& name) {
  // Local: the library's symbols serve only the addresses we ask for. Lazy:
  // the calls of its dependencies that are never made are never resolved
  // (binding all of libcurl's tree at once costs a fifth more).
  void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail("cannot load " + name + ": " + (why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(name, handle);
}

Result<void*> SharedLibrary::Symbol(const char* symbol) const {
  void* p = ::dlsym(handle_, symbol);
  if (p == nullptr) return fail(name_ + " has no symbol " + symbol);
  return p;
}

}  // namespace quorrin::platform
