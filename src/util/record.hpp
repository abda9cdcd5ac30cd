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
// are described as optional. A member whose key is not its own name is
// written QUORRIN_AS(Member, key), or QUORRIN_OMIT_EMPTY(Member, key).
// A member of type UnlistedKeys collects the keys the list does not name
// and writes them back after the listed ones (a file written by another
// version loses nothing). Use the macro at namespace scope, in the record's
// namespace; the record's wire name is the struct's name, or the second
// argument of QUORRIN_RECORD_NAMED(Type, WireName, ...).
#pragma once

#include <chrono>
#include <algorithm>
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
#include "util/time.hpp"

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

// The members of an object a record does not list, in the order read; an
// object like any other.
struct UnlistedKeys : Json {
  UnlistedKeys() : Json(Json::object()) {}
  using Json::Json;
  using Json::operator=;
};

// A member whose C++ type the wire does not know travels as WireForm<T>::Type:
// `to` converts for writing, `from` for reading (its error fails the read).
template <typename T>
struct WireForm {};

template <typename T>
concept HasWireForm = requires { typename WireForm<T>::Type; };

// A duration travels as a count of its own unit.
template <typename Rep, typename Period>
struct WireForm<std::chrono::duration<Rep, Period>> {
  using Type = int64_t;
  static int64_t to(std::chrono::duration<Rep, Period> d) { return static_cast<int64_t>(d.count()); }
  static Result<std::chrono::duration<Rep, Period>> from(int64_t n) {
    return std::chrono::duration<Rep, Period>(static_cast<Rep>(n));
  }
};

// A point in time travels as RFC 3339 text.
template <>
struct WireForm<SystemTime> {
  using Type = std::string;
  static std::string to(SystemTime t) { return rfc3339_nano(t); }
  static Result<SystemTime> from(const std::string& s) { return parse_rfc3339(s); }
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
  if constexpr (HasWireForm<T>) return WireTypeName<typename WireForm<T>::Type>();
  else if constexpr (std::is_same_v<T, std::string>) return "string";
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
  const Json* unlisted = nullptr;
  VisitFields(r, [&](const char* key, const auto& v, bool omit_empty) {
    using V = std::remove_cvref_t<decltype(v)>;
    if (omit_empty && record_detail::empty(v)) return;
    if constexpr (std::is_same_v<V, UnlistedKeys>) {
      unlisted = &v;
    } else if constexpr (HasWireForm<V>) {
      j[key] = WireForm<V>::to(v);
    } else if constexpr (record_detail::Shape<V>::optional) {
      if (v) j[key] = *v;
    } else {
      j[key] = v;
    }
  });
  if (unlisted && unlisted->is_object())
    for (const auto& [k, v] : unlisted->items())
      if (!j.contains(k)) j[k] = v;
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
  else if constexpr (HasWireForm<T>) {
    typename WireForm<T>::Type raw{};
    read_field(f, key, raw);
    if (!f.status() || !f.has(key)) return;
    if (auto v = WireForm<T>::from(raw)) out = std::move(*v);
    else f.reject(key, v.error());
  } else if constexpr (Record<T>) {
    f.object(key, [&](const Json& v) { return ReadRecord(v, out); });
  } else if constexpr (Shape<T>::optional) {
    typename Shape<T>::Item item = out ? *out : typename Shape<T>::Item{};
    read_field(f, key, item);
    if (f.status() && f.has(key)) out = std::move(item);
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

template <Record T>
Status read_record(const Json& j, T& out, std::string_view subject) {
  Fields f(j, subject);
  UnlistedKeys* unlisted = nullptr;
  std::vector<const char*> listed;
  VisitFields(out, [&](const char* key, auto& v, bool) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, UnlistedKeys>) {
      unlisted = &v;
    } else {
      listed.push_back(key);
      read_field(f, key, v);
    }
  });
  if (unlisted && f.status() && j.is_object()) {
    Json rest = Json::object();
    for (const auto& [k, v] : j.items())
      if (std::none_of(listed.begin(), listed.end(), [&](const char* l) { return k == l; })) rest[k] = v;
    static_cast<Json&>(*unlisted) = std::move(rest);
  }
  return f.status();
}

}  // namespace record_detail

template <Record T>
Status ReadRecord(const Json& j, T& out) {
  return record_detail::read_record(j, out, {});
}

// ReadRecord for a stored record whose errors name it: "persona must be a
// JSON object", "persona: \"name\" must be a string".
template <Record T>
Status ReadRecordOf(std::string_view subject, const Json& j, T& out) {
  return record_detail::read_record(j, out, subject);
}

template <Record T>
RecordDescription DescribeRecord() {
  RecordDescription d{RecordWireName(static_cast<const T*>(nullptr)), {}};
  const T sample{};
  VisitFields(sample, [&](const char* key, const auto& v, bool omit_empty) {
    using V = std::remove_cvref_t<decltype(v)>;
    if constexpr (!std::is_same_v<V, UnlistedKeys>)
      d.fields.push_back({key, WireTypeName<V>(), omit_empty || record_detail::Shape<V>::optional});
  });
  return d;
}

namespace record_detail {

template <typename T>
void collect_records(std::vector<RecordDescription>& out) {
  if constexpr (HasWireForm<T>) {
    return;
  } else if constexpr (Shape<T>::optional || List<T> || Map<T>) {
    collect_records<typename Shape<T>::Item>(out);
  } else if constexpr (Record<T>) {
    RecordDescription d = DescribeRecord<T>();
    for (const auto& seen : out)
      if (seen.name == d.name) return;
    out.push_back(std::move(d));
    const T sample{};
    VisitFields(sample, [&](const char*, const auto& v, bool) { collect_records<std::remove_cvref_t<decltype(v)>>(out); });
  }
}

}  // namespace record_detail

// The descriptions of the records Roots are, hold or list, each once, in
// the order first met.
template <typename... Roots>
std::vector<RecordDescription> DescribeRecordsFrom() {
  std::vector<RecordDescription> out;
  (record_detail::collect_records<Roots>(out), ...);
  return out;
}

}  // namespace quorrin

// Each entry of a field list is a member's name, or a parenthesised
// (member, "key", omit-when-empty) written by one of these:
#define QUORRIN_OMIT_EMPTY(...) \
  QUORRIN_RECORD_PICK_(__VA_ARGS__, QUORRIN_RECORD_OMIT_AS_, QUORRIN_RECORD_OMIT_, ~)(__VA_ARGS__)
#define QUORRIN_AS(member, key) (member, #key, false)

#define QUORRIN_RECORD_PICK_(a, b, m, ...) m
#define QUORRIN_RECORD_OMIT_(member) (member, #member, true)
#define QUORRIN_RECORD_OMIT_AS_(member, key) (member, #key, true)
#define QUORRIN_RECORD_CAT_(a, b) QUORRIN_RECORD_CAT_I_(a, b)
#define QUORRIN_RECORD_CAT_I_(a, b) a##b
#define QUORRIN_RECORD_SECOND_(...) QUORRIN_RECORD_SECOND_I_(__VA_ARGS__)
#define QUORRIN_RECORD_SECOND_I_(a, b, ...) b
#define QUORRIN_RECORD_PROBE_(...) ~, 1
// 1 when x is parenthesised, else 0.
#define QUORRIN_RECORD_PAREN_(x) QUORRIN_RECORD_SECOND_(QUORRIN_RECORD_PROBE_ x, 0, ~)
#define QUORRIN_RECORD_FIELD_0_(f) visit(#f, self.f, false);
#define QUORRIN_RECORD_FIELD_1_(x) QUORRIN_RECORD_ENTRY_ x
#define QUORRIN_RECORD_ENTRY_(member, key, omit) visit(key, self.member, omit);
#define QUORRIN_RECORD_FIELD_(x) QUORRIN_RECORD_CAT_(QUORRIN_RECORD_FIELD_, QUORRIN_RECORD_CAT_(QUORRIN_RECORD_PAREN_(x), _))(x)

#define QUORRIN_RECORD_NAMED(Type, WireName, ...)                                  \
  inline const char* RecordWireName(const Type*) { return #WireName; }             \
  template <typename Self, typename Visit>                                         \
    requires std::same_as<std::remove_const_t<Self>, Type>                         \
  void VisitFields(Self& self, Visit&& visit) {                                    \
    QUORRIN_EACH(QUORRIN_RECORD_FIELD_, __VA_ARGS__)                               \
  }                                                                                \
  inline void to_json(::quorrin::Json& j, const Type& r) { ::quorrin::WriteRecord(j, r); }
#define QUORRIN_RECORD(Type, ...) QUORRIN_RECORD_NAMED(Type, Type, __VA_ARGS__)
