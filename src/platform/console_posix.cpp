/*
 * Does nothing here, so the standard streams are left as they are.
 */
#include "platform/console.hpp"

namespace quorrin::platform {

void UseUtf8Console() {}

}  // namespace quorrin::platform
