// Between sandbox_posix.cpp and process_posix.cpp: the ruleset a child is
// confined with.
#pragma once

#include "platform/sandbox.hpp"
#include "util/error.hpp"

namespace quorrin::platform::detail {

// A Landlock ruleset descriptor (close-on-exec, owned by the caller) for
// the confinement, or -1 when the system offers none. Errors: a root that
// exists but cannot be opened, the kernel refusing the ruleset.
Result<int> MakeRuleset(const WriteConfinement& confinement);

}  // namespace quorrin::platform::detail
