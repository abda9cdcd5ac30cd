// The operation description: sound, committed as the page sees it, and
// true to what the C++ code writes and reads.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/call_args.hpp"
#include "app/chunks.hpp"
#include "app/description.hpp"
#include "app/operations.hpp"
#include "app/wire.hpp"
#include "app_fixture.hpp"

namespace quorrin::app::test {
namespace {

// Checks the generated operation description in four ways: that it is sound on its own, that it is
// byte-identical to the committed JSON file the page reads, that its records agree with what the
// serialisers write and the argument readers read, and that it matches what the operations and
// chunk builders produce. The recursive checker mismatch validates a JSON value against a
// described type, expanding lists, string-keyed maps and records by their fields. samples() pairs
// each record with a "full" value that has every optional member set and a "bare" value that has
// none. The key checks then pin optional-ness exactly. With QUORRIN_UPDATE_DESCRIPTION=1, the file
// test rewrites the committed file instead of comparing it.
const char* const kDescriptionFile = "web/src/api/operations.json";

std::string source_root() {
  // A non-empty QUORRIN_SOURCE_DIR overrides the source root built in at compile time.
  if (const char* env = std::getenv("QUORRIN_SOURCE_DIR"); env && *env) return env;
  return QUORRIN_SOURCE_ROOT;
}

// The committed file must match this text byte for byte: two-space indent and a final newline.
std::string description_text() { return dump_json(DescribeOperations(), 2) + "\n"; }

// Splits on '\n'. A trailing newline adds no empty last line, so "a\nb\n" gives {"a","b"},
// "a\n\nb" gives {"a","","b"}, and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A unified-style line diff of two texts (longest common subsequence),
// with two lines of context and at most 80 lines shown.
std::string line_diff(const std::string& committed, const std::string& generated) {
  // The committed text is a and the generated text is b.
  auto a = lines_of(committed), b = lines_of(generated);
  // common[i][j]: the longest common subsequence of a[i..] and b[j..].
  std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  // The table is filled from the bottom-right up. The extra last row and column stay 0 as the
  // empty-suffix base. For example, a={x,y} and b={y} give common[1][0]=1 and common[0][0]=1.
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  // oldNo is the 1-based committed line number. For a '+' line it is the committed line that
  // follows the insertion.
  struct Line {
    char mark;
    size_t oldNo;
    std::string text;
  };
  std::vector<Line> ops;
  size_t i = 0, j = 0;
  // Equal lines are kept. Otherwise a line of a is deleted when that leaves a common subsequence
  // at least as long as inserting would, so on ties deletions come before insertions. For a={x,y}
  // and b={y} the walk yields "- x" then "  y".
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ops.push_back({' ', i + 1, a[i]}), ++i, ++j;
    } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
      ops.push_back({'-', i + 1, a[i++]});
    } else {
      ops.push_back({'+', i + 1, b[j++]});
    }
  }
  const size_t kContext = 2, kShown = 80;
  std::string out;
  size_t shown = 0, last = 0;
  bool open = false;
  // An op is shown only when some op within kContext before or after it is a change. Output stops
  // after kShown lines.
  for (size_t k = 0; k < ops.size() && shown < kShown; ++k) {
    bool near = false;
    for (size_t d = 0; d <= 2 * kContext && !near; ++d) {
      // This scans the window from k-2 to k+2. Positions before the start map to ops.size(), which
      // fails the bounds test instead of wrapping around.
      size_t at = k + d >= kContext ? k + d - kContext : ops.size();
      near = at < ops.size() && ops[at].mark != ' ';
    }
    if (!near) continue;
    // A new hunk header is written for the first shown line and after every gap between shown
    // lines. It cites the committed line number of the hunk's first line.
    if (!open || k != last + 1) out += "@@ committed line " + std::to_string(ops[k].oldNo) + " @@\n";
    out += std::string(1, ops[k].mark) + " " + ops[k].text + "\n";
    open = true;
    last = k;
    ++shown;
  }
  if (shown == kShown) out += "…\n";
  return out;
}

// Besides the table's own problem list, this requires one described operation per table entry and
// no parameter of type void.
TEST(Description, IsSound) {
  EXPECT_EQ(DescriptionProblems(), std::vector<std::string>{});
  Json d = DescribeOperations();
  EXPECT_EQ(d["operations"].size(), Operations().size());
  for (const auto& o : d["operations"])
    for (const auto& p : o["params"]) EXPECT_NE(p["type"], "void") << o["name"];
}

TEST(Description, CommittedFileIsCurrent) {
  std::string path = paths::join(source_root(), kDescriptionFile);
  std::string generated = description_text();
  const char* update = std::getenv("QUORRIN_UPDATE_DESCRIPTION");
  // Update mode writes the file and reads it back to confirm, then skips the comparison.
  if (update && std::string(update) == "1") {
    write_text(path, generated);
    EXPECT_EQ(read_text(path), generated) << path;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path << " is missing; write it with\n"
                                << "  QUORRIN_UPDATE_DESCRIPTION=1 build/tests/app/test_app --gtest_filter=Description.*";
  std::string committed = read_text(path);
  if (committed != generated) {
    ADD_FAILURE() << path << " differs from the operation table (- committed, + generated):\n"
                  << line_diff(committed, generated)
                  << "Regenerate it with\n"
                  << "  QUORRIN_UPDATE_DESCRIPTION=1 build/tests/app/test_app --gtest_filter=Description.*\n"
                  << "and commit it with the change to the table.";
  }
}

// ---- Records against their serialisers ------------------------------------------

std::optional<std::string> element_type(const std::string& type, const char* prefix, const char* suffix) {
  // The type must be strictly longer than prefix plus suffix, so the element type is never empty.
  // "string[]" gives "string", "map<string,integer>" gives "integer", and "[]" gives nothing.
  std::string p = prefix, s = suffix;
  if (type.size() > p.size() + s.size() && type.starts_with(p) && type.ends_with(s))
    return type.substr(p.size(), type.size() - p.size() - s.size());
  return std::nullopt;
}

// "" when `v` is a value of `type` as described; else where it is not.
std::string mismatch(const Json& v, const std::string& type, const std::string& at) {
  auto no = [&](const char* what) { return at + ": " + v.dump() + " is not " + what; };
  if (type == "string") return v.is_string() ? "" : no("a string");
  if (type == "integer") return v.is_number_integer() ? "" : no("an integer");
  // "number" accepts integers too, while "integer" refuses floating values. "json" accepts
  // anything.
  if (type == "number") return v.is_number() ? "" : no("a number");
  if (type == "boolean") return v.is_boolean() ? "" : no("a boolean");
  if (type == "json") return "";
  // The "[]" suffix is tried before the map form, so a type such as "map<string,X>[]" is read as a
  // list of maps.
  if (auto e = element_type(type, "", "[]")) {
    if (!v.is_array()) return no("a list");
    for (size_t i = 0; i < v.size(); ++i)
      if (auto m = mismatch(v[i], *e, at + "[" + std::to_string(i) + "]"); !m.empty()) return m;
    return "";
  }
  if (auto e = element_type(type, "map<string,", ">")) {
    if (!v.is_object()) return no("a map");
    for (const auto& [k, x] : v.items())
      if (auto m = mismatch(x, *e, at + "." + k); !m.empty()) return m;
    return "";
  }
  // Any other type name must be a described record, or the message reports that no such record
  // exists.
  const RecordDescription* rec = FindRecord(type);
  if (!rec) return at + ": no record " + type;
  if (!v.is_object()) return no("an object");
  std::set<std::string> described;
  for (const auto& f : rec->fields) {
    described.insert(f.name);
    // A missing required member fails. A missing optional member is skipped.
    if (!v.contains(f.name)) {
      if (!f.optional) return at + ": " + type + " lacks " + f.name;
      continue;
    }
    if (auto m = mismatch(v[f.name], f.type, at + "." + f.name); !m.empty()) return m;
  }
  // Members the record does not describe also fail, so a serialiser cannot write extra keys.
  for (const auto& [k, x] : v.items())
    if (!described.count(k)) return at + ": " + type + " has the undescribed key " + k;
  return "";
}

std::set<std::string> keys_of(const Json& obj) {
  std::set<std::string> out;
  for (const auto& [k, v] : obj.items()) out.insert(k);
  return out;
}

// withOptional=false gives only the required field names. The bare samples are compared against
// this set.
std::set<std::string> field_names(const std::string& record, bool withOptional) {
  std::set<std::string> out;
  for (const auto& f : FindRecord(record)->fields)
    if (withOptional || !f.optional) out.insert(f.name);
  return out;
}

// Values as the real code builds them, every optional member set.
struct Fixtures {
  // gapLine and line are the full and bare DiffLine samples, so their JSON must differ exactly by
  // the record's optional members.
  tools::DiffLine gapLine{"ctx", 0, 0, "", true};
  tools::DiffLine line{"add", 0, 3, "new text", false};
  tools::FileChange change{"/ws/a.txt", "a.txt", "created", 1, 0, 0, 1, {gapLine, line}};
  llm::Step step{1, "write", "{}", "ok", "", 5, 2, false};
  llm::Usage usage{10, 2, 12, 4};
  llm::CompressionStats stats{3, 900, 400, true};
  tools::TodoItem todo{"ship it", "in_progress"};
  Persona persona{"p1", "Ada", "🐱", "curious", "Be brief.", true};

  // Only the full result sets Error and Steps. The bare one must serialise without them.
  agent::SubagentResult subagent(bool full) const {
    agent::SubagentResult r;
    r.Name = "kid";
    r.Status = "completed";
    r.Report = "report";
    r.Rounds = 2;
    if (full) {
      r.Error = "stopped";
      r.Steps = {step};
    }
    return r;
  }
  // Compacted is the opposite of full, so both boolean values are exercised. Note is set only in
  // the full outcome.
  agent::CompactionOutcome outcome(bool full) const {
    agent::CompactionOutcome o;
    o.Summary = "[compacted-history]\nsummary";
    o.Compacted = !full;
    if (full) o.Note = "nothing to compact";
    return o;
  }
  // Source and Companion are set only in the full entry.
  skills::SkillEntry skill(bool full) const {
    skills::SkillEntry e{"pdf", "PDFs", "/ws/.mirelko/skills/pdf", "", {}, 9};
    if (full) {
      e.Source = "o/r/skills/pdf";
      e.Companion = {"tool.py"};
    }
    return e;
  }
  PermissionSnapshot snapshot() const {
    PermissionSnapshot s;
    s.presets = PermissionPresets();
    s.current = PresetFor("read-only", "never");
    s.defaultPreset = "workspace-write";
    s.workspace = "/ws";
    s.mcpScope = {"mcp:fs → /ws"};
    s.todos = {todo};
    return s;
  }
};

// The account records as the account operations fill them.
struct AccountFixtures {
  account::AccountUser user{7, "alice", "Alice", "a@example.test", 1, 1, "default", 100, 5, 3, "AFF", 0};
  account::ApiToken token{3, "main", "sk-a****bcde", 1, "default", -1, 0, true, 0, 10, 20};
  account::AccountNode node{"primary", "主节点", "https://r.example.test", "https://r.example.test/v1",
                            "https://r.example.test", true};
  account::WelcomeBonus bonus{true, 1, 2, false, 500, 600, 86400};

  // The user starts unset and is filled only when withUser is true. The two values form the full
  // and bare AccountSnapshot pair.
  AccountSnapshot snapshot(bool withUser) const {
    AccountSnapshot s{"https://r.example.test", "https://r.example.test/v1", withUser, std::nullopt, {token}, 3,
                      {"m1"}, "已登录", {node}, "primary", "https://r.example.test", true};
    if (withUser) s.user = user;
    return s;
  }
  // Params are set only for the full order.
  account::TopUpOrder order(bool withParams) const {
    account::TopUpOrder o{"T1", 10, 9.5, "https://pay.example.test/?a=1", {}, "pending"};
    if (withParams) o.params = {{"sign", "x"}};
    return o;
  }
  TopUpConfig config() const {
    return TopUpConfig{{1, 5}, 1, {TopUpMethodInfo{"支付宝", "alipay", "", 1, false}}, true, "主节点", "primary", ""};
  }
};

struct Sample {
  std::string record;
  Json full;  // every optional member set
  Json bare;  // no optional member set
};

// same() is used where full and bare are one value. Both key checks can then pass only if the
// record has no optional member. Prompt records are cut out of the chunks their builders make.
std::vector<Sample> samples() {
  Fixtures f;
  AccountFixtures a;
  auto same = [](const char* record, Json j) { return Sample{record, j, j}; };
  Persona bare{"p2", "Bob", "", "", "", false};
  return {
      {"CompactionOutcome", Wire<agent::CompactionOutcome>::Write(f.outcome(true)),
       Wire<agent::CompactionOutcome>::Write(f.outcome(false))},
      same("CompressionStats", Json(f.stats)),
      {"DiffLine", Json(f.gapLine), Json(f.line)},
      same("FileChange", Json(f.change)),
      same("MCPServerStatus", Wire<MCPServerStatus>::Write({"fs", "node", {"index.js", "/ws"}, "failed", 0, "x"})),
      same("MemoryEntry", Wire<memory::Entry>::Write({"m1-0", "user", "likes tea", 1, 2, "agent"})),
      same("PermissionPreset", Json(PermissionPresets()[3])),
      same("PermissionSnapshot", Wire<PermissionSnapshot>::Write(f.snapshot())),
      {"Persona", Wire<Persona>::Write(f.persona), Wire<Persona>::Write(bare)},
      same("PersonaList", Wire<PersonaList>::Write({"p1", {f.persona, bare}})),
      {"SkillEntry", Wire<skills::SkillEntry>::Write(f.skill(true)), Wire<skills::SkillEntry>::Write(f.skill(false))},
      same("Step", Json(f.step)),
      {"SubagentResult", Json(f.subagent(true)), Json(f.subagent(false))},
      same("TodoItem", Json(f.todo)),
      same("ToolInfo", Wire<ToolInfo>::Write({"read", "Reads a file", "builtin"})),
      same("Usage", Json(f.usage)),
      same("ApprovalPrompt", ApprovalChunk("s", "ap-1", {"read", "{}"})["approval"]),
      same("PlanPrompt", PlanChunk("s", "pl-1", "do it", {"one"}, {"none"})["plan"]),
      same("ReviewPrompt", ReviewChunk("s", "rv-1", {f.change})["review"]),
      same("AccountNode", Json(a.node)),
      {"AccountSnapshot", Wire<AccountSnapshot>::Write(a.snapshot(true)), Wire<AccountSnapshot>::Write(a.snapshot(false))},
      same("AccountUser", Json(a.user)),
      same("ApiToken", Json(a.token)),
      same("TopUpConfig", Wire<TopUpConfig>::Write(a.config())),
      same("TopUpMethodInfo", Wire<TopUpConfig>::Write(a.config())["methods"][0]),
      {"TopUpOrder", Wire<account::TopUpOrder>::Write(a.order(true)), Wire<account::TopUpOrder>::Write(a.order(false))},
      same("WelcomeBonus", Json(a.bonus)),
      same("WelcomeBonusResult", Wire<WelcomeBonusResult>::Write({a.snapshot(true), a.bonus, ""})),
  };
}

// Records that only travel from the page to the backend, checked by reading.
const std::set<std::string> kReadOnlyRecords = {"PromptFile", "HistoryTurn"};

TEST(Description, RecordsMatchTheirSerialisers) {
  std::set<std::string> sampled;
  for (const auto& s : samples()) {
    SCOPED_TRACE(s.record);
    ASSERT_NE(FindRecord(s.record), nullptr);
    sampled.insert(s.record);
    EXPECT_EQ(mismatch(s.full, s.record, s.record), "");
    EXPECT_EQ(mismatch(s.bare, s.record, s.record), "");
    // Exact key equality, rather than plain validity, pins which members are optional. A member
    // the serialiser always writes fails here if it is described as optional.
    EXPECT_EQ(keys_of(s.full), field_names(s.record, true)) << s.full.dump();
    EXPECT_EQ(keys_of(s.bare), field_names(s.record, false)) << s.bare.dump();
  }
  // Every record is sampled here, by the chunk test (the chunk itself) or
  // by the reading test below.
  for (const auto& r : RecordDescriptions()) {
    // The stream chunk record is checked by the chunk test, and the read-only records by the
    // reading test.
    bool covered = sampled.count(r.name) || r.name == kStreamChunkRecord || kReadOnlyRecords.count(r.name);
    EXPECT_TRUE(covered) << r.name;
  }
}

TEST(Description, ArgumentRecordsAreReadByTheirDescribedKeys) {
  // The element is wrapped as argument 1, a one-element list, and read at index 0. The result is
  // whether reading left no failure.
  auto read = [](const std::string& record, const Json& element) {
    Json args = Json::array({Json::array({element})});
    CallArgs a("Op", args);
    EXPECT_TRUE(a.count(1));
    if (record == "PromptFile") (void)Wire<std::vector<PromptFile>>::Read(a, 0, "files");
    if (record == "HistoryTurn") (void)Wire<std::vector<HistoryTurn>>::Read(a, 0, "history");
    return !a.failed();
  };
  for (const auto& record : kReadOnlyRecords) {
    Json whole = Json::object();
    for (const auto& f : FindRecord(record)->fields) {
      // Every field must be a string so that "value" fills each one validly.
      ASSERT_EQ(f.type, "string") << record;
      whole[f.name] = "value";
    }
    EXPECT_TRUE(read(record, whole)) << record;
    // A described key is read: a wrong type in it is refused.
    for (const auto& f : FindRecord(record)->fields) {
      // Putting a number in one field at a time must make the read fail. This proves each
      // described key is really read.
      Json wrong = whole;
      wrong[f.name] = 5;
      EXPECT_FALSE(read(record, wrong)) << record << "." << f.name;
    }
  }
  // The values read must be the ones that were sent.
  Json args = Json::array({Json::array({{{"name", "a.txt"}, {"content", "body"}}})});
  CallArgs a("Op", args);
  ASSERT_TRUE(a.count(1));
  auto files = Wire<std::vector<PromptFile>>::Read(a, 0, "files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "a.txt");
  EXPECT_EQ(files[0].content, "body");
}

// What the operations answer is what their rows describe.
class DescribedResultsTest : public AppTest {};

TEST_F(DescribedResultsTest, AnswersMatchTheirResultTypes) {
  start();
  // This places a workspace skill file so Skills has something to find.
  write_text(workspace_ + "/.mirelko/skills/pdf/SKILL.md", "---\nname: pdf\ndescription: PDFs\n---\nBody\n");
  struct Case {
    const char* op;
    Json args;
  };
  std::vector<Case> cases = {
      {"Permissions", Json::array()},
      {"SetPermission", Json::array({"read-only"})},
      {"AgentModes", Json::array()},
      {"ShellEnabled", Json::array()},
      {"PluginRuntimes", Json::array()},
      {"Personas", Json::array()},
      {"MCPServers", Json::array()},
      {"Skills", Json::array()},
      {"CompactContext", Json::array({Json::array(), 0})},
      {"StopStream", Json::array()},
      {"Account", Json::array()},
      {"Logout", Json::array()},
      {"TopUpConfig", Json::array()},
      {"WelcomeBonus", Json::array()},
      {"ClaimWelcomeBonus", Json::array()},
  };
  // Each answer is checked against the result type in the operation's own row. The first group
  // runs before configuration.
  for (const auto& c : cases) {
    const Operation* o = FindOperation(c.op);
    ASSERT_NE(o, nullptr) << c.op;
    auto r = call(c.op, c.args);
    ASSERT_TRUE(r.ok()) << c.op << ": " << *r.rejection;
    EXPECT_EQ(mismatch(r.value, o->result, c.op), "");
  }
  // Lists with elements, once an agent exists.
  configure();
  for (const char* op : {"Tools", "ToolCatalog", "ToolProviders"}) {
    auto r = call(op);
    ASSERT_FALSE(r.value.empty()) << op;
    EXPECT_EQ(mismatch(r.value, FindOperation(op)->result, op), "");
  }
}

// ---- Chunks against their kinds ---------------------------------------------------

TEST(Description, ChunkBuildersSetWhatTheirKindLists) {
  Fixtures f;
  struct Row {
    std::string kind;
    Json chunk;
  };
  // The three "done" rows are merged, so the "done" kind must list the union of the keys they set.
  std::vector<Row> rows = {
      {"delta", DeltaChunk("s", "text")},
      {"reasoning", ReasoningChunk("s", "thinking")},
      {"step", StepChunk("s", f.step)},
      {"usage", UsageChunk("s", f.usage)},
      {"compress", CompressChunk("s", f.stats)},
      {"todos", TodosChunk("s", {f.todo})},
      {"subagent", SubagentChunk("s", f.subagent(true))},
      {"approval", ApprovalChunk("s", "ap-1", {"read", "{}"})},
      {"plan", PlanChunk("s", "pl-1", "do it", {"one"}, {"none"})},
      {"review", ReviewChunk("s", "rv-1", {f.change})},
      {"done", DoneChunk("s")},
      {"done", DoneChunk("s", {f.change})},
      {"done", FailedChunk("s", "boom")},
  };
  // A key counts as set when the zero chunk lacks it or holds a different value there, so a
  // builder that writes a zero value does not count as setting that key.
  const Json zero = ZeroValue(kStreamChunkRecord);
  std::map<std::string, std::set<std::string>> set_by_kind;
  std::set<std::string> present;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.chunk.dump());
    EXPECT_EQ(mismatch(r.chunk, kStreamChunkRecord, "chunk"), "");
    EXPECT_EQ(r.chunk["id"], "s");
    std::set<std::string> set;
    for (const auto& [k, v] : r.chunk.items()) {
      present.insert(k);
      if (k != "id" && (!zero.contains(k) || zero[k] != v)) set.insert(k);
    }
    // Every builder must set something besides the id.
    EXPECT_FALSE(set.empty());
    set_by_kind[r.kind].insert(set.begin(), set.end());
  }
  std::set<std::string> kinds;
  for (const auto& k : ChunkKinds()) {
    kinds.insert(k.kind);
    // operator[] gives an empty set for a kind that has no row here. Such a kind then fails unless
    // it lists no fields.
    EXPECT_EQ(set_by_kind[k.kind], std::set<std::string>(k.fields.begin(), k.fields.end())) << k.kind;
  }
  for (const auto& [kind, set] : set_by_kind) EXPECT_TRUE(kinds.count(kind)) << kind;
  // Each key of the chunk record must appear in some built chunk.
  EXPECT_EQ(present, field_names(kStreamChunkRecord, true)) << "every chunk key is written by some builder";

  // Skill installation reports under its own stream id, a line at a time.
  Json progress = SkillInstallChunk("写入文件…");
  // The progress line gains a trailing newline, and the chunk carries exactly these five keys.
  EXPECT_EQ(progress["id"], kSkillInstallStream);
  EXPECT_EQ(progress["reasoning"], "写入文件…\n");
  EXPECT_EQ(keys_of(progress), (std::set<std::string>{"id", "delta", "done", "error", "reasoning"}));
}

}  // namespace
}  // namespace quorrin::app::test
