// Pieces of an exchange that do not depend on the library carrying it: the
// checks a request passes before anything is sent, the words errors use,
// and the reading of a response head from its raw lines.
#pragma once

#include <string>
#include <string_view>

#include "net/http.hpp"

namespace quorrin::net {

// A request whose parts could add headers or cookies of their own is
// refused: "http request: invalid header \"X-Note\"" and the like.
Status CheckRequest(const Request& req);

// The method as errors name it: "Post".
std::string MethodWord(const std::string& method);

// Reads raw head lines ("HTTP/1.1 429 Too Many Requests", then
// "Name: value" lines, CR LF or LF each) into `head`: status, status_text
// (the reason phrase, or the standard one when the server gave none),
// headers in order and the Set-Cookie headers parsed. `head.url` is left
// as it is.
void ParseHead(std::string_view raw, ResponseHead& head);

}  // namespace quorrin::net
