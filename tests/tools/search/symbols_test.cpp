/*
 * Exercises the symbol search tools: the per-line definition matcher with its optional kind
 * filter, the extension filter that decides which files are searched, and the find_symbol and
 * find_references tools run through the ToolsTest fixture against a written temporary tree. The
 * tool tests pin the exact report text: a heading with the hit count and the number of files
 * searched, then hits grouped under each file path, files in path order. They also cover literal
 * matching of names with punctuation, empty and refused input, and the two ways a search stops
 * early.
 */
#include <gtest/gtest.h>

#include "tools/search/line_search.hpp"
#include "tools/search/symbols.hpp"
#include "tools/tools_fixture.hpp"
#include "support/native_path.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools::search::testing {

using namespace tools::testing;
namespace {

// Each case feeds one line to matchDefinition, and value_or("") turns no match into an empty want.
// An empty kind accepts any kind. Labels are normalised per language: Rust fn gives func and impl
// gives type, while Python def stays def. A constructor-like line matches as a method, but a line
// with a return type before the name does not. Runner never matches Run, a call is not a
// definition, and a type filter rejects a func line.
TEST(MatchDefinition, PatternsPerLanguage) {
  struct Case {
    const char* line;
    const char* name;
    const char* kind;  // filter
    const char* want;  // "" = no definition
  };
  const Case cases[] = {
      {"func Run() {", "Run", "", "func"},
      {"func (s *Server) Run(ctx context.Context) error {", "Run", "", "func"},
      {"type Run struct {", "Run", "", "type"},
      {"export default abstract class Run extends Base {", "Run", "", "class"},
      {"class Run:", "Run", "", "class"},
      {"export const Run = () => {}", "Run", "", "const"},
      {"  public Run(int a) {", "Run", "", "method"},
      {"  public void Run(int a) {", "Run", "method", ""},  // a return type is not part of the pattern
      {"  async run(a, b) {", "run", "method", "method"},
      {"def run(self):", "run", "", "def"},
      {"pub async fn run(&self) {", "run", "", "func"},
      {"fn run() {", "run", "", "func"},
      {"impl Run for X {", "Run", "", "type"},
      {"x.Run()", "Run", "", ""},
      {"func Runner() {", "Run", "", ""},
      {"func Run() {", "Run", "type", ""},
      {"type Run struct {", "Run", "type", "type"},
  };
  for (const auto& c : cases) {
    auto got = matchDefinition(c.line, c.name, c.kind);
    EXPECT_EQ(got.value_or(""), c.want) << c.line;
  }
}

// Case is ignored, so a.GO matches. With no list, a built-in set applies that takes .go and
// .svelte but not .md. A name with no extension or ending in a bare dot never matches, and a dot
// in a parent folder such as w.d does not count. A given list replaces the defaults: entries are
// trimmed and case-folded, and the leading dot is optional (md). A whole file name such as
// Makefile still does not match.
TEST(IsSourceFile, DefaultsAndGivenExtensions) {
  EXPECT_TRUE(isSourceFile("/w/a.GO", {}));
  EXPECT_TRUE(isSourceFile("/w/x.svelte", {}));
  EXPECT_FALSE(isSourceFile("/w/Makefile", {}));
  EXPECT_FALSE(isSourceFile("/w/notes.md", {}));
  EXPECT_FALSE(isSourceFile("/w.d/Makefile", {}));
  EXPECT_FALSE(isSourceFile("/w/trailing.", {}));
  EXPECT_TRUE(isSourceFile("/w/a.ts", {" .TS "}));
  EXPECT_FALSE(isSourceFile("/w/a.go", {".TS"}));
  EXPECT_TRUE(isSourceFile("/w/notes.md", {"md"}));
  EXPECT_FALSE(isSourceFile("/w/Makefile", {"Makefile"}));
}

class SymbolTest : public ToolsTest {};

// Four files are written but only three are searched, because docs/run.md is skipped by extension.
// The call s.x.Run() and new Run() are not definitions, so the count is 4: two in a/run.go, one in
// b/server.go and one in web/app.ts, listed in path order.
TEST_F(SymbolTest, FindSymbolReportsDefinitionsGroupedByFile) {
  tree.write("b/server.go", "package b\n\nfunc (s *Server) Run(ctx int) {\n\ts.x.Run()\n}\n");
  tree.write("a/run.go", "package a\n\ntype Run struct{}\n\nfunc Run() {}\n");
  tree.write("web/app.ts", "export class Run {\n}\nnew Run();\n");
  tree.write("docs/run.md", "func Run() {}\n");
  // The expected text needs the root in the slashed form the report prints paths in.
  const std::string r = test::Slashed(tree.root());
  EXPECT_EQ(ok("find_symbol", R"({"name":"Run"})"),
            "4 定义 of \"Run\" (searched 3 files):\n\n" + r + "/a/run.go\n  3: [type] type Run struct{}\n  5: [func] func Run() {}\n" +
                r + "/b/server.go\n  3: [func] func (s *Server) Run(ctx int) {\n" + r + "/web/app.ts\n  1: [class] export class Run {");
  // The kind filter is trimmed and compared without case, so " TYPE " keeps only the struct line.
  EXPECT_EQ(ok("find_symbol", R"({"name":"Run","kind":" TYPE "})"),
            "1 定义 of \"Run\" (searched 3 files):\n\n" + r + "/a/run.go\n  3: [type] type Run struct{}");
  // The extension list narrows the search itself, which shows in the heading: 1 file searched
  // rather than 3.
  EXPECT_EQ(ok("find_symbol", R"({"name":"Run","extensions":[".TS"]})"),
            "1 定义 of \"Run\" (searched 1 files):\n\n" + r + "/web/app.ts\n  1: [class] export class Run {");
}

TEST_F(SymbolTest, FindReferencesMatchesWholeWordsOnly) {
  tree.write("main.go", "func Run() {}\nfunc Runner() {}\nRunAll()\n  Run()\nx_Run\n");
  tree.write("Makefile", "Run\n");
  EXPECT_EQ(ok("find_references", R"({"name":"Run"})"),
            "2 引用 of \"Run\" (searched 1 files):\n\n" + test::Slashed(tree.path("main.go")) + "\n  1: func Run() {}\n  4: Run()");
  // Names with punctuation are found as plain text: a.b does not match axb, and the unbalanced
  // call(x is found in call(x). Once lit.py exists, two files are searched.
  tree.write("lit.py", "a.b = 1\naxb = 2\ncall(x)\n");
  EXPECT_EQ(ok("find_references", R"({"name":"a.b"})"),
            "1 引用 of \"a.b\" (searched 2 files):\n\n" + test::Slashed(tree.path("lit.py")) + "\n  1: a.b = 1");
  EXPECT_EQ(ok("find_references", R"({"name":"call(x"})"),
            "1 引用 of \"call(x\" (searched 2 files):\n\n" + test::Slashed(tree.path("lit.py")) + "\n  3: call(x)");
}

// README has no extension, so zero files are searched. A missing path also gives zero files rather
// than an error. A blank name and an argument that is not JSON get the same message. A path
// outside the workspace fails with ErrSandboxDenied instead of a report.
TEST_F(SymbolTest, NothingFoundAndBadInput) {
  tree.write("README", "Run\n");
  EXPECT_EQ(ok("find_symbol", R"({"name":"Run"})"), "no 定义 of \"Run\" found (searched 0 files)");
  EXPECT_EQ(ok("find_references", R"({"name":"Run","path":"missing"})"), "no 引用 of \"Run\" found (searched 0 files)");
  EXPECT_EQ(err("find_symbol", R"({"name":"  "})"), "name must be a non-empty string");
  EXPECT_EQ(err("find_references", "Run"), "name must be a non-empty string");
  auto refused = run("find_symbol", Json{{"name", "Run"}, {"path", test::Native("/etc")}}.dump());
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->is(ErrSandboxDenied));
}

// The 200-hit cap is checked after each whole file. a.go brings 150 hits, and b.go takes the total
// to 300, past 200, so the search stops there. All 300 hits from 2 files are reported, and c.go is
// not searched, so its path never appears.
TEST_F(SymbolTest, StopsAfterTheFileThatReaches200Hits) {
  std::string lots;
  for (int i = 0; i < 150; ++i) lots += "use(Hit)\n";
  tree.write("a.go", lots);
  tree.write("b.go", lots);
  tree.write("c.go", "Hit\n");
  auto out = ok("find_references", R"({"name":"Hit"})");
  // rfind at position 0 checks that the report starts with this heading.
  EXPECT_EQ(out.rfind("300 引用 of \"Hit\" (searched 2 files):", 0), 0u) << out.substr(0, 80);
  EXPECT_EQ(out.find("c.go"), std::string::npos);
}

TEST_F(SymbolTest, LongLineEndsTheFileKeepingEarlierHits) {
  tree.write("gen.js", "const Hit = 1;\n" + std::string(kMaxLineBytes, ' ') + "\nHit();\n");
  EXPECT_EQ(ok("find_references", R"({"name":"Hit"})"),
            "1 引用 of \"Hit\" (searched 1 files):\n\n" + test::Slashed(tree.path("gen.js")) + "\n  1: const Hit = 1;");
}

}  // namespace
}  // namespace quorrin::tools::search::testing
