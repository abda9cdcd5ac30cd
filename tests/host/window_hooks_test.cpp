// The window's test hooks as the environment names them.
#include <gtest/gtest.h>

#include "host/window.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::host {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Each block sets the four variables through scoped objects that restore them when the block ends.
// A nullopt value removes the variable for the block.
TEST(WindowTestHooks, ReadFromTheEnvironment) {
  TempDir dir;
  std::string script = dir.write("check.js", "return arg.n + 1;");
  std::string prelude = dir.write("seed.js", "localStorage.clear();");
  {
    ScopedEnv s("QUORRIN_WINDOW_SCRIPT", std::nullopt), p("QUORRIN_WINDOW_PRELUDE", std::nullopt),
        a("QUORRIN_WINDOW_SCRIPT_ARG", R"({"n":1})"), shot("QUORRIN_WINDOW_SCREENSHOT", dir.file("x.png"));
    // With no script and no prelude, the argument and screenshot variables are set but do not take
    // effect.
    auto none = TestHooksFromEnvironment();
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_EQ(none->script, "");
    EXPECT_EQ(none->script_arg, "null") << "an argument without a script is ignored";
    EXPECT_EQ(none->screenshot, "");
  }
  {
    ScopedEnv s("QUORRIN_WINDOW_SCRIPT", script), p("QUORRIN_WINDOW_PRELUDE", prelude),
        a("QUORRIN_WINDOW_SCRIPT_ARG", R"({"n":1})"), shot("QUORRIN_WINDOW_SCREENSHOT", dir.file("x.png"));
    auto hooks = TestHooksFromEnvironment();
    ASSERT_TRUE(hooks) << hooks.error().text();
    // The script and prelude variables name files, and the hooks hold their contents; the argument
    // and the screenshot path are taken as given.
    EXPECT_EQ(hooks->script, "return arg.n + 1;");
    EXPECT_EQ(hooks->prelude, "localStorage.clear();");
    EXPECT_EQ(hooks->script_arg, R"({"n":1})");
    EXPECT_EQ(hooks->screenshot, dir.file("x.png"));
  }
  {
    ScopedEnv s("QUORRIN_WINDOW_SCRIPT", script), p("QUORRIN_WINDOW_PRELUDE", dir.file("missing.js"));
    auto bad = TestHooksFromEnvironment();
    ASSERT_FALSE(bad);
    // A prelude that cannot be read makes the whole read fail. The message names the file and the
    // variable that pointed to it.
    EXPECT_EQ(bad.error().text(), "cannot read " + dir.file("missing.js") + " (QUORRIN_WINDOW_PRELUDE)");
  }
}

}  // namespace
}  // namespace quorrin::host
