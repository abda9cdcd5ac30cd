// Records declared once. QUORRIN_RECORD lists a struct's members, which
// are its JSON keys in the order written:
//
//   struct TopUpOrder { std::string trade_no; double amount = 0; ... };
//   QUORRIN_RECORD(TopUpOrder, trade_no, amount, QUORRIN_OMIT_EMPTY(params), status)
//
// and everything that knows the record's shape comes from that one list:
//   - to_json, the serialiser Json finds by argument-dependent lookup;
//   - ReadRecord, the strict reader (Fields' rules: an absent or null
//     member keeps the field, a member of another type fails naming it);
//   - DescribeRecord, the record's entry in the page's wire description.
// A member wrapped in QUORRIN_OMIT_EMPTY is left out of the JSON when it is
// empty (zero, "", no items); a std::optional member when it is unset. Both
// are described as optional. Use the macro at namespace scope, in the
// record's namespace; the record's wire name is the struct's name.
#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "util/error.hpp"
#include "util/fields.hpp"
#include "util/json.hpp"
#include "util/macro_each.hpp"

namespace quorrin {

struct FieldDescription {
  std::string name;
  std::string type;
  bool optional = false;  // may be absent: omitted when empty or unset
};

struct RecordDescription {
  std::string name;
  std::vector<FieldDescription> fields;
};

// A struct declared with QUORRIN_RECORD.
template <typename T>
concept Record = requires { { RecordWireName(static_cast<const T*>(nullptr)) } -> std::convertible_to<const char*>; };

namespace record_detail {

template <typename T>
struct Shape {
  static constexpr bool optional = false;
};
template <typename T>
struct Shape<std::optional<T>> {
  static constexpr bool optional = true;
  using Item = T;
};
template <typename T>
struct Shape<std::vector<T>> {
  static constexpr bool optional = false;
  static constexpr bool list = true;
  using Item = T;
};
template <typename T>
struct Shape<std::map<std::string, T>> {
  static constexpr bool optional = false;
  static constexpr bool map = true;
  using Item = T;
};

template <typename T>
concept List = Shape<T>::list;
template <typename T>
concept Map = Shape<T>::map;

template <typename T>
bool empty(const T& v) {
  if constexpr (Shape<T>::optional) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else return false;  // a record is never empty
}

}  // namespace record_detail

// The wire description's name of a C++ type: string, integer, number,
// boolean, json, <Record>, <T>[], map<string,<T>>.
template <typename T>
std::string WireTypeName() {
  using record_detail::Shape;
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_integral_v<T>) return "integer";
  else if constexpr (std::is_floating_point_v<T>) return "number";
  else if constexpr (std::is_same_v<T, Json>) return "json";
  else if constexpr (Shape<T>::optional) return WireTypeName<typename Shape<T>::Item>();
  else if constexpr (record_detail::List<T>) return WireTypeName<typename Shape<T>::Item>() + "[]";
  else if constexpr (record_detail::Map<T>) return "map<string," + WireTypeName<typename Shape<T>::Item>() + ">";
  else return RecordWireName(static_cast<const T*>(nullptr));
}

template <Record T>
void WriteRecord(Json& j, const T& r) {
  j = Json::object();
  VisitFields(r, [&](const char* key, const auto& v, bool omit_empty) {
    if (omit_empty && record_detail::empty(v)) return;
    if constexpr (record_detail::Shape<std::remove_cvref_t<decltype(v)>>::optional) {
      if (v) j[key] = *v;
    } else {
      j[key] = v;
    }
  });
}

template <Record T>
Status ReadRecord(const Json& j, T& out);

namespace record_detail {

template <typename T>
void read_field(Fields& f, const char* key, T& out) {
  if constexpr (std::is_same_v<T, std::string>) f.str(key, out);
  else if constexpr (std::is_same_v<T, bool>) f.boolean(key, out);
  else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, int>) f.integer(key, out);
  else if constexpr (std::is_same_v<T, double>) f.number(key, out);
  else if constexpr (std::is_same_v<T, std::vector<double>>) f.numbers(key, out);
  else if constexpr (Record<T>) f.object(key, [&](const Json& v) { return ReadRecord(v, out); });
  else if constexpr (Shape<T>::optional && Record<typename Shape<T>::Item>) {
    f.object(key, [&](const Json& v) { return ReadRecord(v, out.emplace()); });
  } else if constexpr (List<T> && Record<typename Shape<T>::Item>) {
    T items;
    f.list(key, [&](const Json& v) { return ReadRecord(v, items.emplace_back()); });
    if (f.status() && f.has(key)) out = std::move(items);
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    T items;
    f.object(key, [&](const Json& v) {
      Fields members(v);
      for (const auto& [k, _] : v.items()) members.str(k.c_str(), items[k]);
      return members.status();
    });
    if (f.status() && f.has(key)) out = std::move(items);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    T items;
    f.list(key, [&](const Json& v) -> Status {
      if (!v.is_string()) return fail(std::string("expected a string, got ") + json_type_name(v));
      items.push_back(v.get<std::string>());
      return {};
    });
    if (f.status() && f.has(key)) out = std::move(items);
  } else {
    static_assert(sizeof(T) == 0, "no strict reader for this member type");
  }
}

}  // namespace record_detail

template <Record T>
Status ReadRecord(const Json& j, T& out) {
  Fields f(j);
  VisitFields(out, [&](const char* key, auto& v, bool) { record_detail::read_field(f, key, v); });
  return f.status();
}

template <Record T>
RecordDescription DescribeRecord() {
  RecordDescription d{RecordWireName(static_cast<const T*>(nullptr)), {}};
  const T sample{};
  VisitFields(sample, [&](const char* key, const auto& v, bool omit_empty) {
    using V = std::remove_cvref_t<decltype(v)>;
    d.fields.push_back({key, WireTypeName<V>(), omit_empty || record_detail::Shape<V>::optional});
  });
  return d;
}

}  // namespace quorrin

// A member written (name) is one omitted when empty.
#define QUORRIN_OMIT_EMPTY(f) (f)

#define QUORRIN_RECORD_CAT_(a, b) QUORRIN_RECORD_CAT_I_(a, b)
#define QUORRIN_RECORD_CAT_I_(a, b) a##b
#define QUORRIN_RECORD_SECOND_(...) QUORRIN_RECORD_SECOND_I_(__VA_ARGS__)
#define QUORRIN_RECORD_SECOND_I_(a, b, ...) b
#define QUORRIN_RECORD_PROBE_(...) ~, 1
// 1 when x is parenthesised, else 0.
#define QUORRIN_RECORD_PAREN_(x) QUORRIN_RECORD_SECOND_(QUORRIN_RECORD_PROBE_ x, 0, ~)
#define QUORRIN_RECORD_FIELD_0_(f) visit(#f, self.f, false);
#define QUORRIN_RECORD_FIELD_1_(x) QUORRIN_RECORD_OMIT_ x
#define QUORRIN_RECORD_OMIT_(f) visit(#f, self.f, true);
#define QUORRIN_RECORD_FIELD_(x) QUORRIN_RECORD_CAT_(QUORRIN_RECORD_FIELD_, QUORRIN_RECORD_CAT_(QUORRIN_RECORD_PAREN_(x), _))(x)

#define QUORRIN_RECORD(Type, ...)                                                  \
  inline const char* RecordWireName(const Type*) { return #Type; }                     \
  template <typename Self, typename Visit>                                         \
    requires std::same_as<std::remove_const_t<Self>, Type>                         \
  void VisitFields(Self& self, Visit&& visit) {                                    \
    QUORRIN_EACH(QUORRIN_RECORD_FIELD_, __VA_ARGS__)                               \
  }                                                                                \
  inline void to_json(::quorrin::Json& j, const Type& r) { ::quorrin::WriteRecord(j, r); }
