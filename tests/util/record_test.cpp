#include <gtest/gtest.h>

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
QUORRIN_RECORD(Sheet, id, title, open, ratio, marks, head, lines, QUORRIN_OMIT_EMPTY(tags), QUORRIN_OMIT_EMPTY(note))

TEST(Record, WritesKeysInListOrderAndLeavesOutUnsetAndEmptyOnes) {
  Sheet s;
  EXPECT_EQ(dump_json(Json(s)), R"({"id":0,"title":"","open":false,"ratio":0.0,"marks":[],"lines":[]})");

  s = {7, "t", true, 0.5, {1, 2.5}, Line{"h", 1}, {{"a", 2}}, {{"k", "v"}}, "n"};
  EXPECT_EQ(dump_json(Json(s)),
            R"({"id":7,"title":"t","open":true,"ratio":0.5,"marks":[1.0,2.5],"head":{"text":"h","count":1},)"
            R"("lines":[{"text":"a","count":2}],"tags":{"k":"v"},"note":"n"})");
}

TEST(Record, ReadsWhatItWritesAndKeepsFieldsForAbsentOrNullMembers) {
  Sheet in{7, "t", true, 0.5, {1, 2.5}, Line{"h", 1}, {{"a", 2}, {"b", 3}}, {{"k", "v"}}, "n"};
  Sheet out;
  ASSERT_TRUE(ReadRecord(Json(in), out));
  EXPECT_EQ(Json(out), Json(in));

  Sheet kept;
  kept.title = "kept";
  ASSERT_TRUE(ReadRecord(*parse_json(R"({"title":null,"id":3})"), kept));
  EXPECT_EQ(kept.title, "kept");
  EXPECT_EQ(kept.id, 3);
}

TEST(Record, StrictReaderNamesTheMemberThatHasTheWrongType) {
  struct Case {
    const char* json;
    const char* error;
  };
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
    out.lines = {{"before", 1}};
    auto st = ReadRecord(*parse_json(c.json), out);
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().text(), c.error) << c.json;
    EXPECT_EQ(out.lines.size(), 1u) << c.json << ": a failed list must not replace the field";
  }
}

TEST(Record, DescriptionFollowsTheFieldList) {
  RecordDescription d = DescribeRecord<Sheet>();
  EXPECT_EQ(d.name, "Sheet");
  std::vector<std::string> shown;
  for (const auto& f : d.fields) shown.push_back(f.name + ":" + f.type + (f.optional ? "?" : ""));
  EXPECT_EQ(shown, (std::vector<std::string>{"id:integer", "title:string", "open:boolean", "ratio:number",
                                             "marks:number[]", "head:Line?", "lines:Line[]",
                                             "tags:map<string,string>?", "note:string?"}));
}

}  // namespace quorrin::record_test
