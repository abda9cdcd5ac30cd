// What every HTTP client of net/ shares about one exchange: the checks a
// request passes before anything is sent, the status line's reading, and
// the errors' shapes, so that the clients fail with the same texts.
// Internal to net/.
#pragma once

#include <string>
#include <string_view>

#include "net/http.hpp"

namespace quorrin::net {

// "POST" -> "Post": errors name the method the way users know from other
// tools.
std::string MethodWord(const std::string& method);

// Refuses a request whose method, URL, headers or cookies could add
// headers or cookies of their own.
Status CheckRequest(const Request& req);

// Reads "HTTP/1.1 429 Too Many Requests" into status 429 and status_text
// "429 Too Many Requests" (the standard reason when the line has none).
// False, with `head` untouched, when the line has no status code.
bool ReadStatusLine(std::string_view line, ResponseHead* head);

// Parses the head's Set-Cookie headers into head->cookies.
void ParseCookies(ResponseHead* head);

// A failure before the head arrived: "<Method> \"<url>\": <reason>"; after
// it, the reason alone. Either carries an ExchangeFailure.
tl::unexpected<Error> TransportFailure(const Request& req, bool head_sent, const std::string& reason, int status,
                                       const std::string& final_url);

// An ended context: its own error (identity kept), with an ExchangeFailure.
tl::unexpected<Error> ContextFailure(const Error& cause, int status, const std::string& final_url);

// The reader returned false from on_body.
tl::unexpected<Error> ReaderAborted(int status, const std::string& final_url);

}  // namespace quorrin::net
