#include <windows.h>

#include "platform/memory.hpp"

namespace quorrin::platform {

void ReturnFreedMemory() noexcept {
  // The process heap decommits its free blocks when asked to compact.
  ::HeapCompact(::GetProcessHeap(), 0);
}

}  // namespace quorrin::platform
