// Giving memory back to the system.
#pragma once

namespace quorrin::platform {

// Returns the allocator's free memory to the system where the allocator
// keeps it otherwise (after a large request, so one big body does not
// leave the process that much bigger for good). Cheap enough to call after
// each large request; a no-op where nothing is kept.
void ReturnFreedMemory() noexcept;

}  // namespace quorrin::platform
