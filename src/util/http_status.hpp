// Reason phrases of HTTP status codes, for messages and for status lines
// that carry none (HTTP/2 sends only the number).
#pragma once

#include <string_view>

namespace quorrin {

// The standard reason phrase of a status code ("Not Found"), or "".
std::string_view http_status_text(int code);

}  // namespace quorrin
