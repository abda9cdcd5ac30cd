// What the child processes of every system share.
#include "platform/process.hpp"

namespace quorrin::platform {

Error ExitError(const ExitStatus& status) { return Error(status.String()).with_payload(status); }

const ExitStatus* AsExitStatus(const Error& e) { return e.find<ExitStatus>(); }

}  // namespace quorrin::platform
