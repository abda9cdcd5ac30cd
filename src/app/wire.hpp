// How a C++ value crosses to the page. Wire<T> gives the type's name in the
// operation description's grammar (string, integer, number, boolean,
// <Record>, <T>[], map<string,<T>>), and, as far as the operations need
// them, how an argument of that type is read and how a result is written.
// The operation table derives every parameter and result description from
// these, so a description cannot drift from the C++ signature.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "account/records.hpp"
#include "agent/agent.hpp"
#include "app/account_records.hpp"
#include "app/call_args.hpp"
#include "app/persona.hpp"
#include "app/personas.hpp"
#include "app/presets.hpp"
#include "app/records.hpp"
#include "memory/store.hpp"
#include "skills/skill.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

template <typename T>
struct Wire;

template <>
struct Wire<std::string> {
  static std::string Type() { return "string"; }
  static std::string Read(CallArgs& a, size_t i, const char* label) { return a.str(i, label); }
  static Json Write(const std::string& v) { return v; }
  // As an element of a list argument.
  static constexpr const char* kListShape = "a list of strings";
  static bool FromElement(const Json& e, std::string& out) {
    if (!e.is_string()) return false;
    out = e.get<std::string>();
    return true;
  }
};

template <>
struct Wire<int64_t> {
  static std::string Type() { return "integer"; }
  static int64_t Read(CallArgs& a, size_t i, const char* label) { return a.integer(i, label); }
  static Json Write(int64_t v) { return v; }
};

template <>
struct Wire<double> {
  static std::string Type() { return "number"; }
  static double Read(CallArgs& a, size_t i, const char* label) { return a.number(i, label); }
  static Json Write(double v) { return v; }
};

template <>
struct Wire<bool> {
  static std::string Type() { return "boolean"; }
  static bool Read(CallArgs& a, size_t i, const char* label) { return a.boolean(i, label); }
  static Json Write(bool v) { return v; }
};

template <typename T>
struct Wire<std::vector<T>> {
  static std::string Type() { return Wire<T>::Type() + "[]"; }
  static std::vector<T> Read(CallArgs& a, size_t i, const char* label) {
    return a.list<T>(i, label, Wire<T>::kListShape, &Wire<T>::FromElement);
  }
  static Json Write(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(Wire<T>::Write(e));
    return out;
  }
};

template <typename T>
struct Wire<std::map<std::string, T>> {
  static std::string Type() { return "map<string," + Wire<T>::Type() + ">"; }
  static Json Write(const std::map<std::string, T>& m) {
    Json out = Json::object();
    for (const auto& [k, v] : m) out[k] = Wire<T>::Write(v);
    return out;
  }
};

// ---- Records ----------------------------------------------------------------

// How a list argument of records is named in errors: "a list of objects
// with string members name and content".
inline std::string ListShape(const RecordDescription& r) {
  std::string out = "a list of objects with";
  std::string type = r.fields.empty() ? "" : r.fields.front().type;
  bool same = std::all_of(r.fields.begin(), r.fields.end(), [&](const auto& f) { return f.type == type; });
  if (same) out += " " + type;
  out += " members ";
  for (size_t i = 0; i < r.fields.size(); ++i) {
    if (i > 0) out += i + 1 == r.fields.size() ? " and " : ", ";
    out += r.fields[i].name;
  }
  return out;
}

// A record declared with QUORRIN_RECORD: written by its to_json, and as an
// element of a list argument read strictly by its field list.
template <Record T>
struct RecordWire {
  static std::string Type() { return WireTypeName<T>(); }
  static Json Write(const T& v) { return Json(v); }
  static inline const std::string kListShape = ListShape(DescribeRecord<T>());
  static bool FromElement(const Json& e, T& out) { return e.is_object() && ReadRecord(e, out); }
};

template <Record T>
struct Wire<T> : RecordWire<T> {};

template <>
struct Wire<Persona> : RecordWire<Persona> {
  static Persona Read(CallArgs& a, size_t i, const char* label) { return a.persona(i, label); }
};

}  // namespace quorrin::app
