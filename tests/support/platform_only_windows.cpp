#include <windows.h>

#include <stdlib.h>

#include "support/platform_only.hpp"
#include "support/scoped_env.hpp"

namespace quorrin::test {

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool MakeFifo(const std::string&) { return false; }

// The C runtime's copy of the environment, which getenv reads; an empty
// value removes the variable.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

const char* ConfigRootVariable() { return "APPDATA"; }

}  // namespace quorrin::test
