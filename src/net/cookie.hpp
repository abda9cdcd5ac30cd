// Cookies of one exchange: the ones a request sends and the ones an answer
// sets. There is no jar: a caller that keeps a cookie (the account client
// keeps its refresh cookie) stores it itself and sends it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::net {

struct Cookie {
  std::string name;
  std::string value;
  // Attributes, as an answer's Set-Cookie header gave them; a request sends
  // name and value only.
  std::string domain;
  std::string path;
  std::string expires;             // the date as written
  std::optional<int64_t> max_age;  // seconds
  bool secure = false;
  bool http_only = false;
};

// One Set-Cookie header value: "name=value" then attributes separated by
// ";" (names ignoring case; unknown ones are ignored). White space around
// parts is dropped and a value in double quotes loses them. None when the
// header has no "=" or an empty name.
std::optional<Cookie> ParseSetCookie(std::string_view header);

// "a=1; b=2" for a request's Cookie header.
std::string CookieHeader(const std::vector<Cookie>& cookies);

// The value of the first cookie named `name` whose value is not empty.
std::optional<std::string> FindCookie(const std::vector<Cookie>& cookies, std::string_view name);

}  // namespace quorrin::net
