// Strict reading of the service's JSON records. A missing or null member
// leaves its field as it is; a member of another type is an error naming
// the member, so an answer whose shape changed is reported instead of
// being read as zeros. Integers must be written as integers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin {

class Fields {
 public:
  // `j` must be an object, or null (then every field keeps its value).
  // With a subject the errors name it the way a stored file's reader
  // reports them: "<subject>: \"<key>\" must be a string".
  explicit Fields(const Json& j, std::string_view subject = {});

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

  // Records `cause` as the error of member `key`, unless one came first.
  void reject(const char* key, const Error& cause);

  // The first error met, as "\"<key>\": <what was wrong>".
  Status status() const;

 private:
  const Json* member(const char* key);
  void wrong(const char* key, const char* expected, const Json& got);

  std::string where(const char* key) const;

  const Json& j_;
  std::string_view subject_;
  std::optional<Error> err_;
};

}  // namespace quorrin
