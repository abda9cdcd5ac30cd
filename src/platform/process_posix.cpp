// Filled in by the POSIX process implementation.
#include "platform/process.hpp"
