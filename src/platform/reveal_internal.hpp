// Between reveal.cpp and the systems' reveal files. Private to platform.
#pragma once

#include <functional>
#include <memory>

#include "platform/process.hpp"

namespace quorrin::platform::internal {

// Reaps the file manager on its own thread; `then` gets whether it ended
// successfully (to decide on a fallback). waitForReveals waits for these.
void reap(std::unique_ptr<Process> proc, std::function<void(bool ok)> then = nullptr);

}  // namespace quorrin::platform::internal
