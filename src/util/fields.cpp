/*
 * Reads typed members out of a JSON object while keeping only the first error met. The constructor
 * refuses a value that is neither an object nor null. Each reader asks member(), which yields
 * nothing once an error is recorded or when the key is missing or null, so the later calls in a
 * chain do nothing. Type mismatches go through wrong(), failures of nested readers through
 * reject() or list's index prefix, and status() returns the recorded error.
 */
#include "util/fields.hpp"

#include <fmt/format.h>

namespace quorrin {

Fields::Fields(const Json& j, std::string_view subject) : j_(j), subject_(subject) {
  // Null counts as an empty record: member() then finds nothing and every output keeps its value.
  if (j.is_object() || j.is_null()) return;
  err_ = Error(subject_.empty() ? fmt::format("expected an object, got {}", json_type_name(j))
                                : fmt::format("{} must be a JSON object", subject_));
}

std::string Fields::where(const char* key) const {
  return subject_.empty() ? fmt::format("\"{}\"", key) : fmt::format("{}: \"{}\"", subject_, key);
}

void Fields::reject(const char* key, const Error& cause) {
  if (!err_) err_ = Error::wrap(where(key), cause);
}

const Json* Fields::member(const char* key) {
  // After the first error every reader does nothing, so status() reports that error and none of
  // the later ones.
  if (err_ || !j_.is_object()) return nullptr;
  auto it = j_.find(key);
  if (it == j_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Fields::has(const char* key) const {
  if (!j_.is_object()) return false;
  auto it = j_.find(key);
  return it != j_.end() && !it->is_null();
}

void Fields::wrong(const char* key, const char* expected, const Json& got) {
  // With a subject the message follows the stored-file form and leaves out the value, as in
  // "<subject>: \"port\" must be an integer".
  if (!subject_.empty()) {
    err_ = Error(fmt::format("{} must be {}", where(key), expected));
    return;
  }
  // Numbers are shown by value and other kinds by type name: 1.5 given for an integer field reads
  // "\"n\": expected an integer, got 1.5".
  std::string shown = got.is_number() ? dump_json(got) : json_type_name(got);
  err_ = Error(fmt::format("{}: expected {}, got {}", where(key), expected, shown));
}

Fields& Fields::str(const char* key, std::string& out) {
  if (const Json* v = member(key)) {
    if (v->is_string()) out = v->get<std::string>();
    else wrong(key, "a string", *v);
  }
  return *this;
}

Fields& Fields::integer(const char* key, int64_t& out) {
  if (const Json* v = member(key)) {
    // Unsigned values above INT64_MAX are refused, and so is a float such as 3.0, which is not
    // number_integer.
    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX)) {
      out = v->get<int64_t>();
    } else {
      wrong(key, "an integer", *v);
    }
  }
  return *this;
}

Fields& Fields::integer(const char* key, int& out) {
  // Starts from the current value so that an absent member leaves `out` unchanged; 3000000000
  // passes the 64-bit reader but then fails the INT32 range check.
  int64_t wide = out;
  integer(key, wide);
  if (!err_) {
    if (wide < INT32_MIN || wide > INT32_MAX) {
      err_ = Error(fmt::format("{}: {} is out of range", where(key), wide));
    } else {
      out = static_cast<int>(wide);
    }
  }
  return *this;
}

Fields& Fields::number(const char* key, double& out) {
  if (const Json* v = member(key)) {
    if (v->is_number()) out = v->get<double>();
    else wrong(key, "a number", *v);
  }
  return *this;
}

Fields& Fields::boolean(const char* key, bool& out) {
  if (const Json* v = member(key)) {
    if (v->is_boolean()) out = v->get<bool>();
    else wrong(key, "a boolean", *v);
  }
  return *this;
}

Fields& Fields::numbers(const char* key, std::vector<double>& out) {
  if (const Json* v = member(key)) {
    if (!v->is_array()) {
      wrong(key, "a list", *v);
      return *this;
    }
    // Items are collected in a separate vector so that a bad item leaves `out` untouched.
    std::vector<double> read;
    for (const auto& item : *v) {
      if (!item.is_number()) {
        wrong(key, "a list of numbers", item);
        return *this;
      }
      read.push_back(item.get<double>());
    }
    out = std::move(read);
  }
  return *this;
}

Fields& Fields::object(const char* key, const std::function<Status(const Json&)>& read) {
  if (const Json* v = member(key)) {
    if (!v->is_object()) {
      wrong(key, "an object", *v);
    } else if (Status st = read(*v); !st) {
      reject(key, st.error());
    }
  }
  return *this;
}

Fields& Fields::list(const char* key, const std::function<Status(const Json&)>& read_item) {
  if (const Json* v = member(key)) {
    if (!v->is_array()) {
      wrong(key, "a list", *v);
      return *this;
    }
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (Status st = read_item((*v)[i]); !st) {
        // The item's index joins the path, so a failure in item 2 of "tools" reads "\"tools\"[2]:
        // <cause>".
        err_ = Error::wrap(fmt::format("{}[{}]", where(key), i), st.error());
        return *this;
      }
    }
  }
  return *this;
}

Status Fields::status() const {
  if (err_) return fail(*err_);
  return {};
}

}  // namespace quorrin
