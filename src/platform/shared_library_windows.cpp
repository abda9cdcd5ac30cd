#include <windows.h>

#include "platform/shared_library.hpp"
#include "util/windows_text.hpp"

namespace quorrin::platform {

// Windows resolves a DLL's imports at load and keeps every module's
// exports its own: both flags have nothing to choose.
Result<SharedLibrary> SharedLibrary::Load(const std::string& name, Flags) {
  // The system folder and the program's own, never the current directory:
  // a DLL planted in a workspace must not be loaded.
  HMODULE h = ::LoadLibraryExW(windows::widen(name).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (h == nullptr) return fail("cannot load " + name + ": " + windows::error_text(::GetLastError()));
  return SharedLibrary(name, reinterpret_cast<void*>(h));
}

Result<void*> SharedLibrary::Symbol(const char* symbol) const {
  FARPROC p = ::GetProcAddress(static_cast<HMODULE>(handle_), symbol);
  if (p == nullptr) return fail(name_ + " has no symbol " + symbol);
  return reinterpret_cast<void*>(p);
}

}  // namespace quorrin::platform
