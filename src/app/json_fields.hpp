// Strict readers for the application's stored records: an absent or null
// member leaves the field alone, a member of another type is an error
// "<what>: "<key>" must be a string".
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::app {

inline Status read_string_field(const Json& j, const char* key, std::string& out, std::string_view what) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(fmt::format("{}: \"{}\" must be a string", what, key));
  out = it->get<std::string>();
  return {};
}

}  // namespace quorrin::app
