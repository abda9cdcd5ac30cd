#include "platform/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorrin::platform {

void ReturnFreedMemory() noexcept {
#if defined(__GLIBC__)
  // glibc keeps freed chunks in every thread's arena; trimming walks them all.
  malloc_trim(0);
#endif
}

}  // namespace quorrin::platform
