// Confining what a child process may change, enforced by the operating
// system rather than by our own checks.
//
// The request is portable: the directories (or files) beneath which the
// child may write. Everything else stays readable and executable, and
// nothing else is writable: creating, removing, renaming, truncating and
// linking outside the roots are refused by the kernel, for the child and
// every process it starts. The device files ordinary programs write to
// (/dev/null, terminals, random sources) are added by the backend itself.
//
// Linux: a Landlock ruleset built in the parent and enforced in the child
// between fork and exec, never in this process. The highest ABI the kernel
// offers is used: ABI 1 confines writes but refuses every rename or link
// between directories (also inside the roots) and cannot stop truncate(2)
// by path; ABI 2 adds renames and links within the roots; ABI 3 truncation;
// ABI 5 ioctl on device files. Without Landlock the child runs unconfined:
// callers ask SandboxSupport() to say so.
//
// Windows (not built yet): a restricted token or an AppContainer with the
// roots granted, in a Job object (docs/windows-sandbox.md).
#pragma once

#include <string>
#include <vector>

namespace quorrin::platform {

struct WriteConfinement {
  // Absolute paths; a root that does not exist when the child starts is
  // left out (nothing can be created there either).
  std::vector<std::string> writable;
};

struct SandboxInfo {
  // 0: the system offers no confinement and children run unconfined.
  int abi = 0;
  // "Landlock" on Linux; empty without confinement.
  std::string mechanism;

  bool enforced() const { return abi > 0; }
};

// What this system enforces for a WriteConfinement. Probed once, cached;
// thread-safe.
SandboxInfo SandboxSupport();

// Uses at most ABI `abi` (0: no confinement at all) from now on, to check
// the behaviour of older kernels on a newer one. Tests only.
void LimitSandboxAbiForTesting(int abi);

}  // namespace quorrin::platform
