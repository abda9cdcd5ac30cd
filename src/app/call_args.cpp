/*
 * Typed readers over one call's JSON argument array. Each reader returns the type's zero value for
 * a null argument or a mismatch, and records only the first error. A handler can therefore read
 * every argument and then check failed() once before acting.
 */
#include "app/call_args.hpp"

#include <fmt/format.h>

namespace quorrin::app {

bool CallArgs::count(size_t n) {
  if (!args_.is_array()) {
    // A null argument list is accepted only when the operation takes no arguments.
    if (args_.is_null() && n == 0) return true;
    err_ = fmt::format("{}: arguments must be a JSON array, got {}", op_, json_type_name(args_));
    return false;
  }
  if (args_.size() != n) {
    // For example, expecting 2 values and getting 3 gives "<op>: expected 2 arguments, got 3"; for
    // n == 1 the plural "s" is dropped.
    err_ = fmt::format("{}: expected {} argument{}, got {}", op_, n, n == 1 ? "" : "s", args_.size());
    return false;
  }
  return true;
}

std::string CallArgs::str(size_t i, const char* label) {
  const Json* v = at(i);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  return bad(i, label, "a string", *v), std::string();
}

int64_t CallArgs::integer(size_t i, const char* label) {
  const Json* v = at(i);
  if (!v) return 0;
  // Unsigned first: the JSON library counts unsigned values as integers too.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    // An unsigned value above INT64_MAX is not returned here; it falls through to the rejection
    // below.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  } else if (v->is_number_integer()) {
    return v->get<int64_t>();
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The range check keeps the cast within int64, and the equality test accepts only whole
    // values: 3.0 gives 3, while 3.5 is rejected.
    if (d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d)))
      return static_cast<int64_t>(d);
  }
  return bad(i, label, "an integer", *v), 0;
}

double CallArgs::number(size_t i, const char* label) {
  const Json* v = at(i);
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  return bad(i, label, "a number", *v), 0;
}

bool CallArgs::boolean(size_t i, const char* label) {
  const Json* v = at(i);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  return bad(i, label, "a boolean", *v), false;
}

Persona CallArgs::persona(size_t i, const char* label) {
  const Json* v = at(i);
  if (!v) return {};
  if (!v->is_object()) return bad(i, label, "a persona object", *v), Persona{};
  auto p = PersonaFromJson(*v);
  if (!p) {
    // The persona decoder's own error text is used, but only when no earlier argument already
    // failed.
    if (!err_) err_ = fmt::format("{}: argument {} ({}): {}", op_, i + 1, label, p.error().text());
    return {};
  }
  return *p;
}

bool CallArgs::stringMember(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

const Json* CallArgs::at(size_t i) const {
  const Json& v = args_[i];
  // A null entry reads as absent, which is what lets every reader return its zero value for it.
  return v.is_null() ? nullptr : &v;
}

void CallArgs::bad(size_t i, const char* label, const std::string& expected, const Json& got) {
  // Only the first mismatch is kept; the argument number in the message is 1-based.
  if (err_) return;
  err_ = fmt::format("{}: argument {} ({}) must be {}, got {}", op_, i + 1, label, expected, json_type_name(got));
}

}  // namespace quorrin::app
