/*
 * Loads libraries with dlopen, mapping Flags to RTLD_NOW or RTLD_LAZY and RTLD_GLOBAL or
 * RTLD_LOCAL, and looks up symbols with dlsym. Nothing here closes the handle.
 */
#include <dlfcn.h>

#include "platform/shared_library.hpp"

namespace quorrin::platform {

Result<SharedLibrary> SharedLibrary::Load(const std::string& name, Flags flags) {
  int mode = (flags.resolve == Resolve::Now ? RTLD_NOW : RTLD_LAZY) |
             (flags.scope == Scope::Global ? RTLD_GLOBAL : RTLD_LOCAL);
  void* handle = ::dlopen(name.c_str(), mode);
  if (handle == nullptr) {
    // dlerror can return null, which gets a fixed reason instead.
    const char* why = ::dlerror();
    return fail("cannot load " + name + ": " + (why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(name, handle);
}

Result<void*> SharedLibrary::Symbol(const char* symbol) const {
  void* p = ::dlsym(handle_, symbol);
  // A symbol whose address is null is reported as missing too.
  if (p == nullptr) return fail(name_ + " has no symbol " + symbol);
  return p;
}

}  // namespace quorrin::platform
