// Libraries loaded at run time. The heavy libraries that only some
// operations need (libcurl for HTTP, libarchive for skill archives,
// libcrypto for digests) are mapped when first used instead of at every
// start of the program; the dynamic loader's work for them is most of what
// a start would cost otherwise.
#pragma once

#include <string>
#include <utility>

#include "util/error.hpp"

namespace quorrin::platform {

class SharedLibrary {
 public:
  // Loads the library of that file name, searched for as the system's
  // loader searches. A loaded library stays for the life of the process
  // (what it hands out may be in use anywhere), so there is nothing to
  // close. Error: "cannot load <name>: <the loader's reason>".
  static Result<SharedLibrary> Load(const std::string& name);

  // A library's file name on each system.
  struct FileNames {
    const char* elf;      // Linux and the BSDs: "libcurl.so.4"
    const char* mach_o;   // macOS: "libcurl.4.dylib"
    const char* windows;  // "libcurl.dll"
  };
  // Loads the file of this system's name.
  static Result<SharedLibrary> Load(const FileNames& names) {
#if defined(_WIN32)
    return Load(std::string(names.windows));
#elif defined(__APPLE__)
    return Load(std::string(names.mach_o));
#else
    return Load(std::string(names.elf));
#endif
  }

  // The address of `symbol`. Error: "<name> has no symbol <symbol>".
  Result<void*> Symbol(const char* symbol) const;

  // Binds `out` to the function `symbol`, declared by the library's header
  // with the type F.
  template <typename F>
  Status Bind(const char* symbol, F*& out) const {
    TRY_ASSIGN(void* p, Symbol(symbol));
    out = reinterpret_cast<F*>(p);
    return {};
  }

  const std::string& name() const { return name_; }

 private:
  SharedLibrary(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}

  std::string name_;
  void* handle_;
};

}  // namespace quorrin::platform
