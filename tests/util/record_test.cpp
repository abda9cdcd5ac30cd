/*
 * Tests the QUORRIN_RECORD macros, which bind a struct's listed members to JSON keys for writing,
 * strict reading and schema description. Line and Sheet cover plain members, optionals, lists,
 * maps and members left out when empty. Job covers renamed keys, converted types and an
 * UnlistedKeys member that holds any key the list does not name. Reading keeps a field's current
 * value when its key is absent or null, and a failed read reports the path to the bad member.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/record.hpp"

namespace quorrin::record_test {

struct Line {
  std::string text;
  int count = 0;
};
// Line is nested in Sheet both as an optional and as list elements, so it needs its own
// registration.
QUORRIN_RECORD(Line, text, count)

struct Sheet {
  int64_t id = 0;
  std::string title;
  bool open = false;
  double ratio = 0;
  std::vector<double> marks;
  std::optional<Line> head;
  std::vector<Line> lines;
  std::map<std::string, std::string> tags;
  std::string note;
};
// List order is the JSON key order; tags and note are dropped from output when empty.
QUORRIN_RECORD(Sheet, id, title, open, ratio, marks, head, lines, QUORRIN_OMIT_EMPTY(tags), QUORRIN_OMIT_EMPTY(note))

TEST(Record, WritesKeysInListOrderAndLeavesOutUnsetAndEmptyOnes) {
  Sheet s;
  // Default Sheet: the empty optional head and the empty tags and note are left out, while empty
  // marks and lines still appear as []. A double 0 is written as 0.0.
  EXPECT_EQ(dump_json(Json(s)), R"({"id":0,"title":"","open":false,"ratio":0.0,"marks":[],"lines":[]})");

  // Aggregate initialization follows member declaration order, not the macro's list.
  s = {7, "t", true, 0.5, {1, 2.5}, Line{"h", 1}, {{"a", 2}}, {{"k", "v"}}, "n"};
  EXPECT_EQ(dump_json(Json(s)),
            R"({"id":7,"title":"t","open":true,"ratio":0.5,"marks":[1.0,2.5],"head":{"text":"h","count":1},)"
            R"("lines":[{"text":"a","count":2}],"tags":{"k":"v"},"note":"n"})");
}

TEST(Record, ReadsWhatItWritesAndKeepsFieldsForAbsentOrNullMembers) {
  Sheet in{7, "t", true, 0.5, {1, 2.5}, Line{"h", 1}, {{"a", 2}, {"b", 3}}, {{"k", "v"}}, "n"};
  Sheet out;
  ASSERT_TRUE(ReadRecord(Json(in), out));
  // Comparing the re-encoded Json checks every listed field at once.
  EXPECT_EQ(Json(out), Json(in));

  Sheet kept;
  kept.title = "kept";
  // A null title leaves the preset "kept" in place, while id is read as usual.
  ASSERT_TRUE(ReadRecord(*parse_json(R"({"title":null,"id":3})"), kept));
  EXPECT_EQ(kept.title, "kept");
  EXPECT_EQ(kept.id, 3);
}

TEST(Record, StrictReaderNamesTheMemberThatHasTheWrongType) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Nested objects add their key to the error path and list elements add [index]. A wrong number
  // or boolean is shown by its value (1.5, 1, 3), and a string or array by its kind.
  const Case cases[] = {
      {R"({"id":"7"})", R"("id": expected an integer, got string)"},
      {R"({"id":1.5})", R"("id": expected an integer, got 1.5)"},
      {R"({"open":1})", R"("open": expected a boolean, got 1)"},
      {R"({"marks":[1,"x"]})", R"("marks": expected a list of numbers, got string)"},
      {R"({"head":{"count":"2"}})", R"("head": "count": expected an integer, got string)"},
      {R"({"lines":[{"text":"a"},{"text":3}]})", R"("lines"[1]: "text": expected a string, got 3)"},
      {R"({"tags":{"a":"x","b":2}})", R"("tags": "b": expected a string, got 2)"},
      {R"({"head":[]})", R"("head": expected an object, got array)"},
      {R"([])", "expected an object, got array"},
  };
  for (const auto& c : cases) {
    Sheet out;
    // Preset so that each case can verify a failed read leaves this list untouched.
    out.lines = {{"before", 1}};
    auto st = ReadRecord(*parse_json(c.json), out);
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().text(), c.error) << c.json;
    EXPECT_EQ(out.lines.size(), 1u) << c.json << ": a failed list must not replace the field";
  }
}

TEST(Record, DescriptionFollowsTheFieldList) {
  // Type names follow the C++ types: int64_t is integer, double is number, vectors get [] and
  // nested records use their own name. Optional and omit-empty fields are flagged with ?.
  RecordDescription d = DescribeRecord<Sheet>();
  EXPECT_EQ(d.name, "Sheet");
  std::vector<std::string> shown;
  for (const auto& f : d.fields) shown.push_back(f.name + ":" + f.type + (f.optional ? "?" : ""));
  EXPECT_EQ(shown, (std::vector<std::string>{"id:integer", "title:string", "open:boolean", "ratio:number",
                                             "marks:number[]", "head:Line?", "lines:Line[]",
                                             "tags:map<string,string>?", "note:string?"}));
}

TEST(Record, DescribingFromRootsTakesEveryHeldRecordOnce) {
  std::vector<std::string> names;
  // Line is reached both as a root and through Sheet, yet it is listed once, in first-seen order.
  for (const auto& d : DescribeRecordsFrom<Sheet, Line>()) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Sheet", "Line"}));
}

// Keys that are not the member's name, members that travel in another
// form, keys the list does not name, and a wire name of its own.
struct Job {
  std::string Name;
  std::chrono::nanoseconds Elapsed{0};
  SystemTime Started{};
  std::string Note;
  UnlistedKeys rest;
};
// Written under the wire name RunRecord. Each QUORRIN_AS maps a member to a key, and rest collects
// the leftover keys.
QUORRIN_RECORD_NAMED(Job, RunRecord, QUORRIN_AS(Name, name), QUORRIN_AS(Elapsed, elapsedNs),
                     QUORRIN_AS(Started, started), QUORRIN_OMIT_EMPTY(Note, note), rest)

TEST(Record, RenamedConvertedAndUnlistedMembersRoundTrip) {
  Job r;
  r.Name = "r";
  r.Elapsed = std::chrono::nanoseconds(1500);
  r.Started = SystemTime(std::chrono::seconds(1767323045));
  r.rest["future"] = Json{{"a", 1}};
  r.rest["name"] = "shadowed";  // a listed key is never written twice
  // Elapsed goes out as integer nanoseconds and Started as a UTC timestamp string. rest's "name"
  // entry loses to the Name member.
  EXPECT_EQ(dump_json(Json(r)), R"({"name":"r","elapsedNs":1500,"started":"2026-01-02T03:04:05Z","future":{"a":1}})");

  Job back;
  ASSERT_TRUE(ReadRecord(*parse_json(R"({"name":"r","elapsedNs":1500,"started":"2026-01-02T03:04:05Z",)"
                                     R"("note":"n","future":{"a":1},"more":[1]})"),
                         back));
  EXPECT_EQ(back.Name, "r");
  EXPECT_EQ(back.Elapsed.count(), 1500);
  EXPECT_EQ(back.Started, r.Started);
  EXPECT_EQ(back.Note, "n");
  EXPECT_EQ(dump_json(back.rest), R"({"future":{"a":1},"more":[1]})") << "only the keys the list does not name";

  Job bad;
  // A time string that does not parse fails, with the error starting at the member's key.
  auto st = ReadRecord(*parse_json(R"({"started":"yesterday"})"), bad);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with(R"("started": )")) << st.error().text();
  EXPECT_EQ(bad.Started, SystemTime{}) << "a time that does not parse keeps the field";
  st = ReadRecord(*parse_json(R"({"elapsedNs":"1s"})"), bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), R"("elapsedNs": expected an integer, got string)");

  RecordDescription d = DescribeRecord<Job>();
  EXPECT_EQ(d.name, "RunRecord");
  std::vector<std::string> shown;
  for (const auto& f : d.fields) shown.push_back(f.name + ":" + f.type + (f.optional ? "?" : ""));
  EXPECT_EQ(shown, (std::vector<std::string>{"name:string", "elapsedNs:integer", "started:string", "note:string?"}));
}

TEST(Record, ReaderOfANamedRecordSaysWhichRecordAndMember) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":5})", R"(run: "name" must be a string)"},
      {R"({"elapsedNs":true})", R"(run: "elapsedNs" must be an integer)"},
      {R"([1])", "run must be a JSON object"},
  };
  for (const auto& [json, error] : cases) {
    Job r;
    // ReadRecordOf prefixes errors with the given name and words them as "must be …" rather than
    // "expected …, got …".
    auto st = ReadRecordOf("run", *parse_json(json), r);
    ASSERT_FALSE(st) << json;
    EXPECT_EQ(st.error().text(), error);
  }
}

}  // namespace quorrin::record_test
