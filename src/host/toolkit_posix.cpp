#include "host/toolkit_posix.hpp"

#include <dlfcn.h>

#include <mutex>

namespace quorrin::host::toolkit {

namespace {

struct Library {
  const char* soname;
  const char* package;
};

// In load order: each library's own dependencies come first.
constexpr Library kLibraries[] = {
    {"libglib-2.0.so.0", "libglib2.0-0"},
    {"libgobject-2.0.so.0", "libglib2.0-0"},
    {"libgio-2.0.so.0", "libglib2.0-0"},
    {"libgdk_pixbuf-2.0.so.0", "libgdk-pixbuf-2.0-0"},
    {"libgtk-3.so.0", "libgtk-3-0"},
    {"libsoup-3.0.so.0", "libsoup-3.0-0"},
    {"libjavascriptcoregtk-4.1.so.0", "libjavascriptcoregtk-4.1-0"},
    {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1-0"},
    {"libcairo.so.2", "libcairo2"},
};
// gdk functions live in libgdk-3, which libgtk-3 pulls in; dlsym on the
// gtk handle finds them through its dependencies.

Result<const Api*> load_once() {
  static Api api;
  void* handles[std::size(kLibraries)] = {};
  for (size_t i = 0; i < std::size(kLibraries); ++i) {
    handles[i] = ::dlopen(kLibraries[i].soname, RTLD_NOW | RTLD_GLOBAL);
    if (handles[i] == nullptr) {
      const char* why = ::dlerror();
      return fail(std::string("the desktop window needs WebKitGTK 4.1 (") + kLibraries[i].package +
                  "): " + (why ? why : kLibraries[i].soname) +
                  "; install it, or run \"quorrin serve\" to use the page in a browser");
    }
  }
#define QUORRIN_TOOLKIT_RESOLVE(lib, name)                                                                \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(handles[lib], #name));                         \
  if (api.name == nullptr)                                                                                \
    return fail(std::string("the desktop window needs WebKitGTK 4.1 (libwebkit2gtk-4.1-0) 2.40 or later: " \
                            #name " is missing from ") +                                                  \
                kLibraries[lib].soname);
  QUORRIN_TOOLKIT_FUNCTIONS(QUORRIN_TOOLKIT_RESOLVE)
#undef QUORRIN_TOOLKIT_RESOLVE
  return &api;
}

}  // namespace

Result<const Api*> Load() {
  static std::once_flag once;
  static Result<const Api*> result = fail("not loaded");
  std::call_once(once, [] { result = load_once(); });
  return result;
}

}  // namespace quorrin::host::toolkit
