// Cross-checks against GNU diffutils and GNU patch on seeded random inputs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <random>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "tools/files/diff.hpp"

namespace quorrin::tools::files::testing {
namespace {

// Runs a shell command, returning its standard output and exit status.
std::pair<std::string, int> sh(const std::string& cmd) {
  // Only standard output is captured, so callers append 2>&1 when they want messages. The status
  // is -1 when popen fails or the child did not exit normally, for example when a signal killed
  // it.
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {"", -1};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The exit status of `command -v` is echoed into the output because the status sh returns belongs
// to the final echo, not to the lookup; "0\n" means the program was found.
bool have(const char* prog) { return sh(std::string("command -v ") + prog + " >/dev/null 2>&1; echo $?").first == "0\n"; }

class Versions {
 public:
  // A fixed seed replays the same sequence of cases, so a failing case number stays reproducible.
  explicit Versions(uint32_t seed) : rng_(seed) {}

  // Lines drawn from a small vocabulary, so the diff meets repeated lines.
  std::vector<std::string> small_vocab(int max_lines) {
    // Between 0 and max_lines lines, each one of only eight words (w0 to w7), so repeated lines
    // and ambiguous alignments are common.
    std::vector<std::string> v(pick(0, max_lines));
    for (auto& l : v) l = "w" + std::to_string(pick(0, 7));
    return v;
  }
  // Mostly unique lines with a few repeated ones ("", "}"), so a hunk's
  // context locates it unambiguously, as in real source files.
  std::vector<std::string> source_like(int min_lines, int max_lines) {
    std::vector<std::string> v(pick(min_lines, max_lines));
    for (auto& l : v) l = fresh();
    return v;
  }
  // Takes its own copy and applies 1 to 6 edits at random positions. On an empty vector the
  // position is 0, so only an insertion can change it.
  std::vector<std::string> mutate(std::vector<std::string> v) {
    int edits = pick(1, 6);
    for (int e = 0; e < edits; ++e) {
      int at = v.empty() ? 0 : pick(0, static_cast<int>(v.size()) - 1);
      switch (pick(0, 2)) {
        case 0:  // insert a run
          for (int k = pick(1, 3); k > 0; --k) v.insert(v.begin() + at, fresh());
          break;
        case 1:  // delete a run
          // A run of deletions stops early at the end of the vector instead of erasing past it.
          for (int k = pick(1, 3); k > 0 && at < static_cast<int>(v.size()); --k) v.erase(v.begin() + at);
          break;
        default:  // replace
          if (!v.empty()) v[static_cast<size_t>(at)] = fresh();
      }
    }
    return v;
  }
  // Joins the lines with "\n"; final_break false drops only the break after the last line, and an
  // empty vector gives "" either way.
  std::string text(const std::vector<std::string>& v, bool final_break) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += v[i] + (i + 1 < v.size() || final_break ? "\n" : "");
    return s;
  }
  // uniform_int_distribution is inclusive at both ends, so pick(0, 2) yields 0, 1 or 2.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  // r is 0 or 1 one time in twenty each, giving the repeated "" and "}" lines. Every other draw is
  // unique through counter_, which keeps growing across calls. It gains a suffix when r is
  // divisible by 3, which is 6 of the 18 remaining values.
  std::string fresh() {
    int r = pick(0, 19);
    if (r == 0) return "";
    if (r == 1) return "}";
    return "line " + std::to_string(counter_++) + (r % 3 == 0 ? " with more text" : "");
  }
  std::mt19937 rng_;
  int counter_ = 0;
};

using CrossCheck = FilesTest;

// Even cases diff two unrelated small-vocabulary files; odd cases diff a source-like file against
// its own mutation. The counts equal GNU's only if diffLines finds a minimal edit script, hence
// --minimal. Every case stays under the 400-line preview cut: at most 80 lines for even cases and
// 60 plus 18 inserted for odd ones.
TEST_F(CrossCheck, CountsMatchGnuDiffMinimal) {
  if (!have("diff")) GTEST_SKIP() << "GNU diff not installed";
  Versions gen(20260514);
  const std::string a = root + "/a.txt", b = root + "/b.txt";
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> va, vb;
    if (i % 2 == 0) {
      va = gen.small_vocab(40);
      vb = gen.small_vocab(40);
    } else {
      va = gen.source_like(0, 60);
      vb = gen.mutate(va);
    }
    const std::string ta = gen.text(va, true), tb = gen.text(vb, true);
    put_abs(a, ta);
    put_abs(b, tb);
    auto [out, status] = sh("diff --minimal " + a + " " + b);
    // Status 0 means identical and 1 means different; 2 means trouble.
    ASSERT_NE(status, 2) << out;
    int64_t want_add = 0, want_del = 0;
    for (auto line : splitLines(out)) {
      // Normal-format output marks added lines with "> " and removed lines with "< "; a bare
      // marker is accepted as well, the form an empty line can take.
      if (line.rfind("> ", 0) == 0 || line == ">") ++want_add;
      if (line.rfind("< ", 0) == 0 || line == "<") ++want_del;
    }
    auto got = countChanges(diffLines(ta, tb, 3));
    ASSERT_EQ(got, std::make_pair(want_add, want_del)) << "case " << i << "\n--- old\n" << ta << "--- new\n" << tb;
    ++checked;
  }
  // Every ASSERT leaves the test early, so reaching 300 confirms that every case was compared.
  EXPECT_EQ(checked, 300);
}

// GNU diff -u writes a unified patch and GNU patch applies it to get the expected text; the tool
// must then apply the same patch text to a workspace file and produce identical bytes.
TEST_F(CrossCheck, ApplyPatchMatchesGnuPatch) {
  if (!have("diff") || !have("patch")) GTEST_SKIP() << "GNU diff/patch not installed";
  Versions gen(77031);
  const std::string a = root + "/a.txt", b = root + "/b.txt", p = root + "/p.diff", out = root + "/out.txt";
  int applied = 0;
  for (int i = 0; i < 300; ++i) {
    auto va = gen.source_like(1, 80);
    auto vb = gen.mutate(va);
    // Now and then one side lacks its final line break.
    const bool a_break = gen.pick(0, 4) != 0, b_break = gen.pick(0, 4) != 0;
    const std::string ta = gen.text(va, a_break), tb = gen.text(vb, b_break);
    // source_like(1, 80) gives at least one line, but a single "" line without a final break still
    // yields empty text, which is skipped.
    if (ta.empty()) continue;
    put_abs(a, ta);
    put_abs(b, tb);
    // The labels fix both header names, so the tool reads the section as f.txt, the workspace file
    // written below.
    auto [diff, status] = sh("diff -u --label a/f.txt --label b/f.txt " + a + " " + b);
    if (status == 0) continue;  // identical
    ASSERT_EQ(status, 1);
    put_abs(p, diff);
    // -o writes the result to out and leaves a unchanged; -s with 2>&1 keeps only the messages
    // that explain a failure.
    auto [pout, pstatus] = sh("patch -s -o " + out + " " + a + " " + p + " 2>&1");
    ASSERT_EQ(pstatus, 0) << pout;
    const std::string want = get_abs(out);
    ASSERT_EQ(want, tb);

    put("f.txt", ta);
    // The patch tool refuses files that have not been read, so the read comes first.
    ASSERT_FALSE(read("f.txt").error);
    auto r = patch(diff);
    ASSERT_FALSE(r.error) << "case " << i << ": " << err(r) << "\n" << diff;
    ASSERT_EQ(get("f.txt"), want) << "case " << i << "\n" << diff;
    ++applied;
  }
  // Identical pairs and empty old texts are skipped, so fewer than 300 cases reach the tool.
  EXPECT_GT(applied, 250);
}

}  // namespace
}  // namespace quorrin::tools::files::testing
