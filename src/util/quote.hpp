// quote(s): the "%q" form of a string: double quotes around it, backslash
// escapes for quotes, backslashes and control characters, printable
// Unicode kept as is, invalid bytes as \xNN.
#pragma once

#include <string>
#include <string_view>

namespace quorrin {

std::string quote(std::string_view s);

}  // namespace quorrin
