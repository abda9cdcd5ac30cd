// The fake relay run as a program of its own, as the page's end-to-end
// tests start it: it prints its URL, speaks the protocol, and ends cleanly
// on SIGTERM.
#include <gtest/gtest.h>

#include "account/client.hpp"
#include "platform/process.hpp"

namespace quorrin::account {
namespace {

TEST(RelayProgram, ServesTheDemoAccountUntilTerminated) {
  platform::ProcessOptions opts;
  opts.program = QUORRIN_FAKE_RELAY;
  // Port 0 leaves the port choice to the program, which is why its address has to be read back
  // from its first output line.
  opts.args = {"--port", "0", "--user", "bob", "--password", "builder"};
  // Keeping stdout apart from stderr means the first stdout line is the URL alone.
  opts.output = platform::OutputMode::Separate;
  auto started = platform::Process::Start(opts);
  ASSERT_TRUE(started) << started.error().text();
  auto& relay = **started;
  auto line = relay.ReadLine(platform::Stream::Stdout);
  // Both the outer and the inner result must hold a value for a line to have been read.
  ASSERT_TRUE(line && *line) << "no URL printed";
  std::string url = **line;
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

  auto ctx = Context::background();
  auto client = NewAccountClient(url);
  auto user = client->Login(ctx, "bob", "builder");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->username, "bob");
  auto tokens = client->Tokens(ctx);
  ASSERT_TRUE(tokens) << tokens.error().text();
  ASSERT_EQ(tokens->size(), 3u);
  auto key = client->TokenKey(ctx, 3);
  ASSERT_TRUE(key) << key.error().text();
  // value_or turns a failed Models call into a list mismatch rather than an access to an empty
  // result.
  EXPECT_EQ(client->Models(ctx, *key).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"fake-model", "fake-model-mini"}));

  ASSERT_TRUE(relay.Terminate());
  // The wait is bounded at 20 seconds, and the process must report success, so it is expected to
  // exit cleanly on the termination signal.
  auto status = relay.Wait(ctx->with_timeout(std::chrono::seconds(20)));
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->success()) << status->String();
}

TEST(RelayProgram, RefusesABadFlag) {
  platform::ProcessOptions opts;
  opts.program = QUORRIN_FAKE_RELAY;
  // "many" is not a number: the program must exit on its own with status 2, so no signal is sent
  // before waiting.
  opts.args = {"--port", "many"};
  opts.output = platform::OutputMode::Null;
  auto started = platform::Process::Start(opts);
  ASSERT_TRUE(started) << started.error().text();
  auto status = (*started)->Wait(nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 2);
}

}  // namespace
}  // namespace quorrin::account
