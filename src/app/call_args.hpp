// Reading the positional arguments of one page call. Every reader takes the
// argument's index and the label that names it in a rejection; a null
// argument stands for the type's zero value. The first mismatch is kept:
// "<op>: argument <n> (<label>) must be <kind>, got <JSON type>".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/bindings.hpp"
#include "app/persona.hpp"
#include "util/json.hpp"

namespace quorrin::app {

class CallArgs {
 public:
  // `args` must outlive the reader.
  CallArgs(std::string op, const Json& args) : op_(std::move(op)), args_(args) {}

  // True when `args` is an array of exactly `n` values (or null for none).
  bool count(size_t n);

  std::string str(size_t i, const char* label);
  // An integer, also written as a whole float; out of the 64-bit range fails.
  int64_t integer(size_t i, const char* label);
  double number(size_t i, const char* label);
  bool boolean(size_t i, const char* label);
  Persona persona(size_t i, const char* label);

  // A list whose every element `one` accepts; `shape` names the expected
  // kind in the rejection ("a list of strings").
  template <typename T>
  std::vector<T> list(size_t i, const char* label, const std::string& shape,
                      const std::function<bool(const Json&, T&)>& one) {
    std::vector<T> out;
    const Json* v = at(i);
    if (!v) return out;
    if (!v->is_array()) return bad(i, label, shape, *v), out;
    for (const auto& e : *v) {
      T t{};
      if (!one(e, t)) return bad(i, label, shape, *v), std::vector<T>{};
      out.push_back(std::move(t));
    }
    return out;
  }

  // An object whose every member `one` accepts.
  template <typename T>
  std::map<std::string, T> members(size_t i, const char* label, const std::string& shape,
                                   const std::function<bool(const Json&, T&)>& one) {
    std::map<std::string, T> out;
    const Json* v = at(i);
    if (!v) return out;
    if (!v->is_object()) return bad(i, label, shape, *v), out;
    for (const auto& [k, e] : v->items()) {
      T t{};
      if (!one(e, t)) return bad(i, label, shape, *v), std::map<std::string, T>{};
      out.emplace(k, std::move(t));
    }
    return out;
  }

  // The argument as it came; null when absent.
  Json value(size_t i) const {
    const Json* v = at(i);
    return v ? *v : Json();
  }

  bool failed() const { return err_.has_value(); }
  CallResult reject() const { return CallResult{Json(), err_}; }

  // A member of `obj` read into `out`: absent or null leaves it alone; a
  // member of another type is false.
  static bool stringMember(const Json& obj, const char* key, std::string& out);

 private:
  const Json* at(size_t i) const;
  void bad(size_t i, const char* label, const std::string& expected, const Json& got);

  const std::string op_;
  const Json& args_;
  std::optional<std::string> err_;
};

}  // namespace quorrin::app
