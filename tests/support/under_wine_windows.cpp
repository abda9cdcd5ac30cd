#include <windows.h>

#include "support/under_wine.hpp"

namespace quorrin::test {

// Wine's ntdll exports wine_get_version; Windows's does not.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace quorrin::test
