// The system's text for an errno value, as it reads inside an error message.
#pragma once

#include <string>

namespace quorrin {

// strerror's text with its first letter lower-cased ("no such file or
// directory"); a leading acronym keeps its capitals.
std::string errno_text(int err);

}  // namespace quorrin
