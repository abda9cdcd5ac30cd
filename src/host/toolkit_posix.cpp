#include "host/toolkit_posix.hpp"

#include <mutex>
#include <vector>

#include "platform/shared_library.hpp"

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
// gdk functions live in libgdk-3, which libgtk-3 pulls in; a lookup in the
// gtk library finds them through its dependencies.

Result<const Api*> load_once() {
  static Api api;
  std::vector<platform::SharedLibrary::Slot> tables[std::size(kLibraries)];
#define QUORRIN_TOOLKIT_SLOT(lib, name) tables[lib].emplace_back(#name, api.name);
  QUORRIN_TOOLKIT_FUNCTIONS(QUORRIN_TOOLKIT_SLOT)
#undef QUORRIN_TOOLKIT_SLOT
  for (size_t i = 0; i < std::size(kLibraries); ++i) {
    // Global and bound at once: GTK and WebKit load modules of their own
    // that expect these libraries' symbols, and a library too old for us
    // fails here rather than at a later call.
    auto lib = platform::SharedLibrary::Load(
        kLibraries[i].soname, {platform::SharedLibrary::Resolve::Now, platform::SharedLibrary::Scope::Global});
    if (!lib) {
      return fail(std::string("the desktop window needs WebKitGTK 4.1 (") + kLibraries[i].package +
                  "): " + lib.error().text() + "; install it, or run \"quorrin serve\" to use the page in a browser");
    }
    if (auto bound = lib->Bind(tables[i]); !bound) {
      return fail("the desktop window needs WebKitGTK 4.1 (libwebkit2gtk-4.1-0) 2.40 or later: " +
                  bound.error().text());
    }
  }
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
