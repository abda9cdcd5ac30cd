// Strict reading of the service's JSON records. A missing or null member
// leaves its field as it is; a member of another type is an error naming
// the member, so an answer whose shape changed is reported instead of
// being read as zeros. Integers must be written as integers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin {

class Fields {
 public:
  // `j` must be an object, or null (then every field keeps its value).
  explicit Fields(const Json& j);

  Fields& str(const char* key, std::string& out);
  Fields& integer(const char* key, int64_t& out);
  Fields& integer(const char* key, int& out);
  Fields& number(const char* key, double& out);
  Fields& boolean(const char* key, bool& out);
  Fields& numbers(const char* key, std::vector<double>& out);
  // A nested record or list of records read by `read`.
  Fields& object(const char* key, const std::function<Status(const Json&)>& read);
  Fields& list(const char* key, const std::function<Status(const Json&)>& read_item);

  // Whether `key` is there and not null (so a reader replaces its field).
  bool has(const char* key) const;

  // The first error met, as "\"<key>\": <what was wrong>".
  Status status() const;

 private:
  const Json* member(const char* key);
  void wrong(const char* key, const char* expected, const Json& got);

  const Json& j_;
  std::optional<Error> err_;
};

}  // namespace quorrin
