// Lenient decoding of tool arguments.
//
// Argument records declare their JSON keys with QUORRIN_ARGS:
//
//   struct ReadArgs { std::string path; int64_t offset = 0; int64_t limit = 0; };
//   QUORRIN_ARGS(ReadArgs, path, offset, limit)
//
// and are decoded with Args<ReadArgs>(raw), which returns the record (maybe
// partly filled) together with the decoder's error, if any. Keys match the
// field names exactly first, then case-insensitively; unknown keys are
// ignored; null leaves a field unchanged; a value of the wrong JSON type
// makes the attempt fail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/macro_each.hpp"

namespace quorrin::tools {

// The member of `obj` named `key`: exact match first, else the first
// case-insensitive match; nullptr when absent.
const Json* FindKey(const Json& obj, std::string_view key);

// Field decoders; each returns false on a type mismatch.
bool DecodeValue(const Json& j, std::string& out);
bool DecodeValue(const Json& j, int64_t& out);
bool DecodeValue(const Json& j, int& out);
bool DecodeValue(const Json& j, double& out);
bool DecodeValue(const Json& j, bool& out);
bool DecodeValue(const Json& j, Json& out);
template <typename T>
bool DecodeValue(const Json& j, std::optional<T>& out);
template <typename T>
bool DecodeValue(const Json& j, std::vector<T>& out);
template <typename T>
auto DecodeValue(const Json& j, T& out) -> decltype(DecodeArgs(j, out));

template <typename T>
bool DecodeField(const Json& obj, std::string_view key, T& out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  return DecodeValue(*v, out);
}

template <typename T>
bool DecodeValue(const Json& j, std::optional<T>& out) {
  if (j.is_null()) return true;
  T v{};
  if (!DecodeValue(j, v)) return false;
  out = std::move(v);
  return true;
}

template <typename T>
bool DecodeValue(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return false;
  out.clear();
  for (const auto& e : j) {
    T v{};
    if (!e.is_null() && !DecodeValue(e, v)) return false;
    out.push_back(std::move(v));
  }
  return true;
}

template <typename T>
auto DecodeValue(const Json& j, T& out) -> decltype(DecodeArgs(j, out)) {
  return DecodeArgs(j, out);
}

// Decodes `raw` with the lenient rules (plain JSON, fenced block, brace
// span, brace span with repaired escapes). `decode` fills the target from a
// parsed value and returns false on a type mismatch. Errors: "empty input",
// "could not parse JSON".
Status unmarshalLenient(std::string_view raw, const std::function<bool(const Json&)>& decode);

// Escapes raw line breaks and stray backslashes inside JSON strings.
std::pair<std::string, bool> repairEscapes(std::string_view text);

template <typename T>
struct ArgsResult {
  T value{};
  std::optional<Error> error;
  explicit operator bool() const { return !error; }
};

template <typename T>
ArgsResult<T> Args(std::string_view raw) {
  ArgsResult<T> r;
  auto st = unmarshalLenient(raw, [&](const Json& j) {
    T attempt = r.value;
    bool ok = DecodeValue(j, attempt);
    r.value = std::move(attempt);  // may be partly filled
    return ok;
  });
  if (!st) r.error = st.error();
  return r;
}

}  // namespace quorrin::tools

#define QUORRIN_ARGS_FIELD_(f) ok = ::quorrin::tools::DecodeField(j, #f, out.f) && ok;

// Declares DecodeArgs for a record: the listed fields are its JSON keys.
// Use at namespace scope, in the record's namespace.
#define QUORRIN_ARGS(Type, ...)                                  \
  inline bool DecodeArgs(const ::quorrin::Json& j, Type& out) { \
    if (!j.is_object()) return false;                            \
    bool ok = true;                                              \
    QUORRIN_EACH(QUORRIN_ARGS_FIELD_, __VA_ARGS__)               \
    return ok;                                                   \
  }
