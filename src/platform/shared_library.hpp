// Libraries loaded at run time. The heavy libraries that only some
// operations need (libcurl for HTTP, libarchive for skill archives,
// libcrypto for digests, the keyring's libsecret, the window's toolkit)
// are mapped when first used instead of at every start of the program; the
// dynamic loader's work for them is most of what a start would cost
// otherwise. Every such library goes through this one class.
//
// Names are UTF-8 on every system. Thread-safe: loading and binding may
// happen on any thread, the loader serialises them.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include "util/error.hpp"

namespace quorrin::platform {

class SharedLibrary {
 public:
  // When the library's own references to other libraries are resolved.
  // Lazy: at their first call, so calls never made cost nothing. Now: all
  // at load, so a missing one fails the load instead of a later call
  // (binding all of libcurl's tree at once costs a fifth more).
  // (Systems whose loader has no such choice ignore it.)
  enum class Resolve { Lazy, Now };
  // Whether the library's symbols also serve libraries loaded after it.
  // Local: only the addresses asked for here. Global: like a linked
  // library's, which a toolkit that loads its own modules needs.
  // (Systems whose loader has no such choice ignore it.)
  enum class Scope { Local, Global };
  struct Flags {
    Resolve resolve = Resolve::Lazy;
    Scope scope = Scope::Local;
  };

  // A library's file name on each system.
  struct FileNames {
    const char* elf;      // Linux and the BSDs: "libcurl.so.4"
    const char* mach_o;   // macOS: "libcurl.4.dylib"
    const char* windows;  // "libcurl.dll"
  };

  // Loads the library of that file name, searched for as the system's
  // loader searches. A loaded library stays for the life of the process
  // (what it hands out may be in use anywhere), so there is nothing to
  // close. Error: "cannot load <name>: <the loader's reason>".
  static Result<SharedLibrary> Load(const std::string& name, Flags flags);
  static Result<SharedLibrary> Load(const std::string& name) { return Load(name, Flags{}); }
  // Loads the file of this system's name.
  static Result<SharedLibrary> Load(const FileNames& names) { return Load(names, Flags{}); }
  static Result<SharedLibrary> Load(const FileNames& names, Flags flags) {
#if defined(_WIN32)
    return Load(std::string(names.windows), flags);
#elif defined(__APPLE__)
    return Load(std::string(names.mach_o), flags);
#else
    return Load(std::string(names.elf), flags);
#endif
  }

  // The address of `symbol`, looked up in the library and the libraries
  // it depends on. Error: "<name> has no symbol <symbol>".
  Result<void*> Symbol(const char* symbol) const;

  // One row of a symbol table: a symbol's name and the function pointer
  // to set, of the type the library's header declares
  // (decltype(&::curl_easy_init), say).
  class Slot {
   public:
    template <typename F>
    Slot(const char* symbol, F*& slot)
        : symbol_(symbol),
          slot_(&slot),
          assign_([](void* s, void* address) { *static_cast<F**>(s) = reinterpret_cast<F*>(address); }) {}

   private:
    friend class SharedLibrary;
    const char* symbol_;
    void* slot_;
    void (*assign_)(void* slot, void* address);
  };

  // Binds every slot of the table, or none: when a symbol is missing no
  // slot is changed. Error: "<name> has no symbol <symbol>" naming the
  // missing ones, comma-separated.
  Status Bind(std::span<const Slot> table) const;
  Status Bind(std::initializer_list<Slot> table) const {
    return Bind(std::span<const Slot>(table.begin(), table.size()));
  }

  const std::string& name() const { return name_; }

 private:
  SharedLibrary(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}

  std::string name_;
  void* handle_;  // the system's handle, opaque here
};

}  // namespace quorrin::platform
