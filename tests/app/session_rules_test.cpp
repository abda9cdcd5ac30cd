// Which programs a shell command starts, and the conversation's allowances.
#include "app/session_rules.hpp"

#include <gtest/gtest.h>

namespace quorrin::app::test {
namespace {

using Programs = std::optional<std::vector<std::string>>;
// nullopt means the command cannot be reduced to a list of named programs, so it is always asked
// about.
const Programs kAlwaysAsk = std::nullopt;

TEST(CommandProgramsTest, Table) {
  struct Case {
    const char* command;
    Programs want;
  };
  // Read from the table: leading assignments and the env, time and nohup wrappers are skipped.
  // Operators inside quotes do not split commands. Each program is listed once, in first-seen
  // order ("pytest; pytest || echo" gives pytest, echo). Comments are dropped. Redirects to
  // /dev/null, between descriptors or from a file pass, but a redirect into a file makes the
  // command ask.
  const Case cases[] = {
      {"pytest", std::vector<std::string>{"pytest"}},
      {"  pytest -q tests/test_a.py ", std::vector<std::string>{"pytest"}},
      {"env X=1 pytest", std::vector<std::string>{"pytest"}},
      {"X=1 Y='a b' pytest -k 'not slow'", std::vector<std::string>{"pytest"}},
      {"./pytest", std::vector<std::string>{"./pytest"}},  // a local file, not the installed program
      {"python -m pytest 2>&1 | tail -n 20", std::vector<std::string>{"python", "tail"}},
      {"pytest && rm -rf build", std::vector<std::string>{"pytest", "rm"}},
      {"pytest; pytest || echo failed", std::vector<std::string>{"pytest", "echo"}},
      {"make test >/dev/null 2>&1 &", std::vector<std::string>{"make"}},
      {"grep -n 'a|b;c&&d' src/x.py", std::vector<std::string>{"grep"}},
      {"cat < input.txt", std::vector<std::string>{"cat"}},
      {"ls # && rm x", std::vector<std::string>{"ls"}},
      {"time nohup pytest", std::vector<std::string>{"pytest"}},
      {"git status\ngit diff", std::vector<std::string>{"git"}},
      {"echo \"$HOME\"", std::vector<std::string>{"echo"}},
      // Programs the text does not name, or that run any command given to them.
      {"bash -c 'rm -rf /'", kAlwaysAsk},
      {"/bin/sh -c ls", kAlwaysAsk},
      {"sudo pytest", kAlwaysAsk},
      {"find . -name '*.py' | xargs rm", kAlwaysAsk},
      {"eval \"$CMD\"", kAlwaysAsk},
      {"pytest $(rm -rf x)", kAlwaysAsk},
      {"pytest \"`rm -rf x`\"", kAlwaysAsk},
      {"(cd src && rm x)", kAlwaysAsk},
      {"$RUNNER tests", kAlwaysAsk},
      {"env -i rm x", kAlwaysAsk},
      {"timeout 10 rm -rf x", kAlwaysAsk},
      {"if true; then rm x; fi", kAlwaysAsk},
      {"cat <<EOF > x\nEOF", kAlwaysAsk},
      {"diff <(ls a) <(ls b)", kAlwaysAsk},
      // Writing into a file is more than running the program.
      {"echo hi > src/main.py", kAlwaysAsk},
      {"pytest &> log.txt", kAlwaysAsk},
      {"echo 'unclosed", kAlwaysAsk},
      {"", kAlwaysAsk},
  };
  // Printing the command on failure shows which row broke.
  for (const auto& c : cases) EXPECT_EQ(CommandPrograms(c.command), c.want) << c.command;
}

TEST(SessionRulesTest, ShellChainsNeedEveryProgram) {
  SessionRules rules;
  auto shell = [](const char* cmd) { return llm::ApprovalRequest{"shell", Json{{"command", cmd}}.dump()}; };
  // Offer files the rules under an approval id for one conversation, Take claims them once, and
  // Allow grants them to the conversation.
  rules.Offer("ap-1", "c1", RulesForCall(shell("pytest -q")));
  ASSERT_TRUE(rules.Take("ap-1").has_value());
  rules.Allow("c1", RulesForCall(shell("pytest -q")));

  // "env CI=1" is stripped, leaving pytest, which is allowed.
  EXPECT_TRUE(rules.Covers("c1", shell("env CI=1 pytest tests/")));
  EXPECT_FALSE(rules.Covers("c1", shell("rm -rf build")));
  // A chain is covered only when every program in it is allowed; rm is not.
  EXPECT_FALSE(rules.Covers("c1", shell("pytest && rm -rf build")));
  // "./pytest" is a different program name from "pytest", so it is not covered.
  EXPECT_FALSE(rules.Covers("c1", shell("./pytest")));
  // bash -c may run anything, so it never reduces to pytest.
  EXPECT_FALSE(rules.Covers("c1", shell("bash -c pytest")));
  EXPECT_FALSE(rules.Covers("c2", shell("pytest"))) << "another conversation";
  EXPECT_FALSE(rules.Covers("c1", llm::ApprovalRequest{"write", "{}"})) << "a shell program allows no tool";

  // Rules are listed in the form "shell:<program>".
  EXPECT_EQ(rules.List("c1"), std::vector<std::string>{"shell:pytest"});
  // Revoke returns the rules left over, which is none once the only rule is removed.
  EXPECT_TRUE(rules.Revoke("c1", "shell:pytest").empty());
  EXPECT_FALSE(rules.Covers("c1", shell("pytest")));
}

TEST(SessionRulesTest, OffersAreTakenOnce) {
  SessionRules rules;
  rules.Offer("ap-1", "c1", {"edit"});
  rules.Offer("ap-2", "c1", {});
  // Offering an empty list records nothing, so Take finds nothing under that id.
  EXPECT_FALSE(rules.Take("ap-2").has_value()) << "nothing to offer";
  rules.Withdraw("ap-1");
  EXPECT_FALSE(rules.Take("ap-1").has_value());
  // Arguments that do not parse give no shell rule; a tool other than shell is allowed by its own
  // name.
  EXPECT_TRUE(RulesForCall({"shell", "not json"}).empty());
  EXPECT_EQ(RulesForCall({"edit", "{}"}), std::vector<std::string>{"edit"});
}

}  // namespace
}  // namespace quorrin::app::test
