// A response head given whole as raw lines, as system HTTP libraries hand
// it over ("HTTP/1.1 200 OK", then "Name: value" lines, CR LF or LF each).
// Internal to net/.
#pragma once

#include <string_view>

#include "net/http.hpp"

namespace quorrin::net {

// Fills status, status_text, headers (in order) and the parsed Set-Cookie
// headers of `head`; `head->url` is left as it is.
void ReadRawHead(std::string_view raw, ResponseHead* head);

}  // namespace quorrin::net
