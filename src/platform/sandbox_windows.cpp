// No kernel confinement of a child's writes on Windows yet: children run
// unconfined and the policy says so through SandboxSupport().
#include "platform/sandbox.hpp"

namespace quorrin::platform {

SandboxInfo SandboxSupport() { return SandboxInfo{}; }

void LimitSandboxAbiForTesting(int) {}

}  // namespace quorrin::platform
