/*
 * Integration tests for the MCP client against a scripted fault server started as a child process.
 * The server logs each frame it reads, one per line, to a file. Tests connect with switches that
 * make the server misbehave and then check the client's results and error texts. They read the log
 * to count or compare the requests that actually crossed the pipe. They also use the logged
 * process id to check that the server is gone after a crash or close.
 */
#include <atomic>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/client.hpp"
#include "mcp/fixture.hpp"
#include "support/scoped_env.hpp"

using namespace quorrin;
using namespace quorrin::mcp;
using quorrin::testing::eventually;
using quorrin::testing::fault_config;
using quorrin::testing::logged_pid;
using quorrin::testing::process_gone;
using quorrin::testing::read_lines;
using quorrin::test::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class FaultServerTest : public ::testing::Test {
 protected:
  // A connect failure is recorded as a failed expectation and returned as nullptr, so callers must
  // ASSERT on the result before using it.
  std::shared_ptr<Client> connect(std::vector<std::string> opts = {}) {
    auto c = Connect(Context::background(), fault_config("fault", std::move(opts), log()));
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }
  std::string log() const { return scratch_.file("frames.log"); }
  // Requests of one method the server has read so far.
  int count_requests(const std::string& method) {
    int n = 0;
    for (const auto& line : read_lines(log())) {
      if (line.find("\"method\":\"" + method + "\"") != std::string::npos) ++n;
    }
    return n;
  }
  // Reduces a call to one string: the error text, or the result wrapped in a marker, so an
  // unexpected success shows up as a failed comparison.
  std::string call_error(Client& c, const std::string& tool, const ContextPtr& ctx = Context::background()) {
    auto r = c.CallTool(ctx, tool, Json::object());
    return r ? "<no error: " + *r + ">" : r.error().text();
  }

  TempDir scratch_;
};

// The log's first line is skipped, and the next four pin the exact wire order. initialize is id 1,
// the initialized notification has no id, and ping and tools/call continue the id count. Arguments
// arrive with keys in sorted order at every level, whatever order the test built them in.
TEST_F(FaultServerTest, HandshakeFramesAndOrderedParams) {
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Name(), "fault");
  ASSERT_TRUE(c->Ping(Context::background()));
  auto r = c->CallTool(Context::background(), "echo", Json{{"zeta", 1}, {"alpha", Json{{"b", 2}, {"a", 1}}}});
  ASSERT_TRUE(r) << r.error().text();
  c->Close();
  auto lines = read_lines(log());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1],
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"capabilities\":{},\"clientInfo\":{"
            "\"name\":\"MirelkoVovazide\",\"title\":\"Mirelko Vovazide\",\"version\":\"1.0.0\"},\"protocolVersion\":"
            "\"2025-06-18\"}}");
  EXPECT_EQ(lines[2], "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}");
  EXPECT_EQ(lines[3], "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");
  EXPECT_EQ(lines[4],
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"arguments\":{\"alpha\":{\"a\":1,"
            "\"b\":2},\"zeta\":1},\"name\":\"echo\"}}");
}

// A different protocol version fails the connect and the error names both versions, while an empty
// version is accepted with list-changed off. A server that exits during the handshake has its
// stderr appended to the error. A missing program fails at start, and a config with no command
// fails before anything starts.
TEST_F(FaultServerTest, ProtocolVersionAndStartFailures) {
  auto old = Connect(Context::background(), fault_config("old", {"--version", "2024-11-05"}, ""));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().text(), "mcp: old: server speaks protocol 2024-11-05, this client implements 2025-06-18");

  auto none = Connect(Context::background(), fault_config("none", {"--version", ""}, ""));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE((*none)->ListChanged());

  auto exits = Connect(Context::background(), fault_config("quitter", {"--exit-at-start"}, ""));
  ASSERT_FALSE(exits);
  EXPECT_THAT(exits.error().text(), StartsWith("mcp: quitter: initialize: "));
  EXPECT_THAT(exits.error().text(), EndsWith("; server stderr:\nfault server: refusing to start"));

  ServerConfig missing{"ghost", "/no/such/program"};
  auto m = Connect(Context::background(), missing);
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error().text(), StartsWith("mcp: ghost: start \"/no/such/program\": "));

  ServerConfig empty{"blank"};
  auto e = Connect(Context::background(), empty);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "mcp: server \"blank\" has no command");

  // A handshake that outlives its context.
  auto sleeper = fault_config("sleeper", {"--hang-initialize"}, "");
  // The 200 ms deadline covers the whole handshake, and the error both reads as and is()
  // ErrDeadlineExceeded.
  auto ctx = Context::background()->with_timeout(std::chrono::milliseconds(200));
  auto s = Connect(ctx, sleeper);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "mcp: sleeper: initialize: context deadline exceeded");
  EXPECT_TRUE(s.error().is(ErrDeadlineExceeded));
}

// Configured variables override inherited ones such as HOME, and Dir becomes the server's working
// directory.
TEST_F(FaultServerTest, EnvironmentDirectoryAndStderrRing) {
  auto cfg = fault_config("fault", {"--stderr-bytes", "20000"}, log());
  cfg.Env = {{"QUORRIN_MCP_PROBE", "probe value"}, {"HOME", "/overridden"}};
  cfg.Dir = scratch_.path();
  auto c = Connect(Context::background(), cfg);
  ASSERT_TRUE(c) << c.error().text();
  auto env = (*c)->CallTool(Context::background(), "env", Json{{"value", "QUORRIN_MCP_PROBE"}});
  EXPECT_EQ(env.value_or("?"), "probe value");
  EXPECT_EQ((*c)->CallTool(Context::background(), "env", Json{{"value", "HOME"}}).value_or("?"), "/overridden");
  // Set in this process before the second server starts so it inherits the variable, then reset so
  // it does not leak into later tests.
  std::optional<test::ScopedEnv> inherited(std::in_place, "QUORRIN_MCP_INHERITED", "inherited");
  auto c2 = Connect(Context::background(), fault_config("fault2", {}, ""));
  ASSERT_TRUE(c2);
  EXPECT_EQ((*c2)->CallTool(Context::background(), "env", Json{{"value", "QUORRIN_MCP_INHERITED"}}).value_or("?"),
            "inherited");
  inherited.reset();
  EXPECT_EQ((*c)->CallTool(Context::background(), "cwd", std::nullopt).value_or("?"), scratch_.path());
  // The server is asked to write 20000 bytes of stderr ending in END. Only the last 16384 bytes
  // are kept, so the tail survives while the size stays capped.
  ASSERT_TRUE(eventually([&] { return (*c)->Stderr().ends_with("END\n"); }));
  EXPECT_EQ((*c)->Stderr().size(), 16384u);
}

// With three pages the client follows cursors until none is returned, making three tools/list
// requests. The non-empty result is then cached.
TEST_F(FaultServerTest, PaginationAndRepeatedCursor) {
  auto c = connect({"--pages", "3"});
  ASSERT_TRUE(c);
  auto tools = c->Tools(Context::background());
  ASSERT_TRUE(tools) << tools.error().text();
  ASSERT_EQ(tools->size(), 19u);  // the nameless tool is listed too
  EXPECT_EQ(tools->front().name, "crash");
  EXPECT_EQ(tools->back().name, "plain");
  EXPECT_EQ(count_requests("tools/list"), 3);
  ASSERT_TRUE(c->Tools(Context::background()));
  EXPECT_EQ(count_requests("tools/list"), 3);  // cached

  // With --cursor-loop the server hands back a cursor already seen. The client stops after the
  // second request, keeps the duplicates, and the last frame shows the repeated cursor.
  TempDir other;
  auto loop = Connect(Context::background(), fault_config("loop", {"--cursor-loop"}, other.file("log")));
  ASSERT_TRUE(loop);
  auto lt = (*loop)->Tools(Context::background());
  ASSERT_TRUE(lt);
  EXPECT_EQ(lt->size(), 2u);  // asked twice, duplicates kept
  int lists = 0;
  for (const auto& l : read_lines(other.file("log"))) lists += l.find("tools/list") != std::string::npos;
  EXPECT_EQ(lists, 2);
  EXPECT_THAT(read_lines(other.file("log")).back(), HasSubstr("\"params\":{\"cursor\":\"a\"}"));
}

// An empty tool list is not cached, so each Tools call asks again.
TEST_F(FaultServerTest, EmptyListIsNotCached) {
  auto c = connect({"--no-tools"});
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Tools(Context::background()));
  ASSERT_TRUE(c->Tools(Context::background()));
  EXPECT_EQ(count_requests("tools/list"), 2);
}

// The notify_changed call makes the server send a list-changed notification. The notification
// clears the cache and runs the callback once, so the next Tools call fetches again and sees the
// added tool.
TEST_F(FaultServerTest, ListChangedEmptiesTheCacheAndRunsTheCallback) {
  auto c = connect({"--list-changed"});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->ListChanged());
  std::atomic<int> changes{0};
  c->OnToolsChanged([&] { ++changes; });
  auto before = c->Tools(Context::background());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->back().name, "plain");
  ASSERT_TRUE(c->CallTool(Context::background(), "notify_changed", std::nullopt));
  ASSERT_TRUE(eventually([&] { return changes.load() == 1; }));
  auto after = c->Tools(Context::background());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->back().name, "added_later");
  EXPECT_EQ(after->back().title, "Added after a change");
  EXPECT_EQ(count_requests("tools/list"), 2);
  EXPECT_EQ(changes.load(), 1);
}

// Content blocks are rendered one per line. Text appears as is, binary blocks as a bracketed note
// with type and size, and resources as a placeholder. A lone surrogate becomes U+FFFD, and error
// results become errors carrying the tool's text or a fixed message. JSON-RPC errors keep their
// code and data in the text.
TEST_F(FaultServerTest, ResultsRenderedAsText) {
  auto c = connect();
  ASSERT_TRUE(c);
  struct Case {
    std::string tool;
    Json args;
    std::string text, error;
  } cases[] = {
      {"render", Json::object(),
       "a\n[image: image/png, 12 bytes base64]\n[audio: audio/wav, 4 bytes base64]\n[embedded resource]\n[resource: "
       "file:///y]\ncustom text\nb",
       ""},
      {"structured", Json::object(), "{\"x\":1}", ""},
      {"lone_surrogate", Json::object(), "half \uFFFD face", ""},
      {"structured", Json{{"value", "empty_text"}}, "", ""},
      {"is_error", Json::object(), "", "the tool reported an error"},
      {"is_error_text", Json::object(), "", "disk full"},
      {"rpc_error", Json::object(), "",
       "mcp: fault: tools/call rpc_error: mcp: bad params (code -32602, data {\"field\":\"value\"})"},
      {"no_such_tool", Json::object(), "", "mcp: fault: tools/call no_such_tool: mcp: unknown tool no_such_tool (code -32601)"},
  };
  for (const auto& cs : cases) {
    auto r = c->CallTool(Context::background(), cs.tool, cs.args);
    if (cs.error.empty()) {
      ASSERT_TRUE(r) << cs.tool << ": " << r.error().text();
      EXPECT_EQ(*r, cs.text) << cs.tool;
    } else {
      ASSERT_FALSE(r) << cs.tool;
      EXPECT_EQ(r.error().text(), cs.error) << cs.tool;
    }
  }

  // The result keeps its first 49151 bytes, followed by a note stating the full size and the
  // length shown.
  auto big = c->CallTool(Context::background(), "big", std::nullopt);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->substr(0, 49151), std::string(49151, 'x'));
  EXPECT_EQ(big->substr(49151),
            "\n\n[结果过长已截断：完整 49158 字节，此处只显示前 49151 字节。请改用更精确的参数（指定子目录或文件名，"
            "或用 glob / grep 缩小范围），不要重复同样的调用。]");
}

// Covers deadlines and cancellation of a blocked call, late answers, malformed responses and
// requests sent by the server. The connection must stay usable after each one.
TEST_F(FaultServerTest, DeadlinesGarbageAndServerRequests) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto short_ctx = [] { return Context::background()->with_timeout(std::chrono::milliseconds(300)); };
  auto hang = c->CallTool(short_ctx(), "hang", std::nullopt);
  ASSERT_FALSE(hang);
  EXPECT_EQ(hang.error().text(), "mcp: fault: tools/call hang: context deadline exceeded");
  EXPECT_TRUE(hang.error().is(ErrDeadlineExceeded));

  // Cancelled from another thread after 100 ms while CallTool blocks, so the error is ErrCanceled
  // rather than a deadline.
  auto cancelled = Context::background()->child();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelled->cancel();
  });
  auto cr = c->CallTool(cancelled, "hang", std::nullopt);
  canceller.join();
  ASSERT_FALSE(cr);
  EXPECT_TRUE(cr.error().is(ErrCanceled));

  // The late answer to a call that gave up is dropped without effect.
  auto slow = c->CallTool(short_ctx(), "slow", Json{{"value", "0.8"}});
  ASSERT_FALSE(slow);
  // The slow answer arrives during this echo call and must not be taken as its result.
  EXPECT_EQ(c->CallTool(Context::background(), "echo", Json{{"k", "v"}}).value_or("?"), "{\"k\":\"v\"}");

  // A response with a string id is not a response: its call runs out of time.
  EXPECT_EQ(call_error(*c, "string_id", short_ctx()), "mcp: fault: tools/call string_id: context deadline exceeded");

  // Garbage lines and a request from the server must not disturb the reader, so the tool's real
  // answer still arrives.
  EXPECT_EQ(c->CallTool(Context::background(), "garbage", std::nullopt).value_or("?"), "after garbage");
  EXPECT_EQ(c->CallTool(Context::background(), "server_request", std::nullopt).value_or("?"), "after request");
  ASSERT_TRUE(c->Ping(Context::background()));
  c->Close();
  // No frame the server read contains "result", so the client never sent a response to the
  // server's request.
  for (const auto& line : read_lines(log())) EXPECT_THAT(line, ::testing::Not(HasSubstr("\"result\""))) << line;
}

// Six threads each make twenty echo calls at once on one client. Every answer must match its own
// value, so responses must reach the caller that sent the matching request.
TEST_F(FaultServerTest, ManyCallersShareOneConnection) {
  auto c = connect();
  ASSERT_TRUE(c);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string v = fmt::format("{}-{}", t, i);
        auto r = c->CallTool(Context::background(), "echo", Json{{"value", v}});
        if (!r || *r != "{\"value\":\"" + v + "\"}") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Both hang calls are confirmed in the log before the crash is triggered. When the server dies,
// all three waiting calls fail with the same connection-closed text. Later calls fail with
// ErrServerClosed, and the client reports itself closed.
TEST_F(FaultServerTest, CrashWhileCallsWaitReleasesTheProcess) {
  auto c = connect();
  ASSERT_TRUE(c);
  int pid = logged_pid(log());
  std::string e1, e2;
  std::thread a([&] { e1 = call_error(*c, "hang"); });
  std::thread b([&] { e2 = call_error(*c, "hang"); });
  ASSERT_TRUE(eventually([&] { return count_requests("tools/call") == 2; }));
  EXPECT_EQ(call_error(*c, "crash"), "mcp: fault: tools/call crash: mcp: fault: connection closed while awaiting tools/call");
  a.join();
  b.join();
  EXPECT_EQ(e1, "mcp: fault: tools/call hang: mcp: fault: connection closed while awaiting tools/call");
  EXPECT_EQ(e2, e1);
  auto later = c->Tools(Context::background());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "mcp: fault: tools/list: mcp: fault: mcp: server closed the connection");
  EXPECT_TRUE(later.error().is(ErrServerClosed));
  EXPECT_TRUE(c->Closed());
  // Nobody closed the client, yet the ended server is reaped.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
  EXPECT_THAT(c->Stderr(), HasSubstr("fault server: crashing"));
  // Close after a crash, and then a second Close, must be harmless.
  c->Close();
  c->Close();
}

// A line over 8388608 bytes ends the connection. The pending call sees it closed, and the next
// call reports the read error that ended it.
TEST_F(FaultServerTest, OverlongLineEndsTheConnection) {
  auto c = connect();
  ASSERT_TRUE(c);
  int pid = logged_pid(log());
  EXPECT_EQ(call_error(*c, "huge_line"),
            "mcp: fault: tools/call huge_line: mcp: fault: connection closed while awaiting tools/call");
  EXPECT_EQ(call_error(*c, "echo"),
            "mcp: fault: tools/call echo: mcp: fault: mcp: fault: read: message line longer than 8388608 bytes");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

// A server that keeps running after its input closes is still ended. Close can be called again and
// still returns success.
TEST_F(FaultServerTest, CloseTerminatesAServerThatIgnoresEndOfInput) {
  auto c = connect({"--ignore-eof"});
  ASSERT_TRUE(c);
  int pid = logged_pid(log());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(c->Close());
  // Reaped by Close or, at the latest, by the reader thread as it exits.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  ASSERT_TRUE(c->Close());
  EXPECT_EQ(call_error(*c, "echo"), "mcp: fault: tools/call echo: mcp: fault: mcp: server closed the connection");

  // Dropping the last reference closes as well.
  TempDir other;
  auto d = Connect(Context::background(), fault_config("drop", {}, other.file("log")));
  ASSERT_TRUE(d);
  int dpid = logged_pid(other.file("log"));
  // Drops the only reference to the client, and the process is expected gone immediately, without
  // eventually().
  d->reset();
  EXPECT_TRUE(process_gone(dpid));
}

TEST_F(FaultServerTest, CloseStopsWhatTheServerStarted) {
  // The helper holds the server's output open, so the end of the output
  // alone would never come: Close has to stop the whole tree.
  auto c = connect({"--fork-child"});
  ASSERT_TRUE(c);
  int pid = logged_pid(log());
  int child = logged_pid(log(), "child");
  ASSERT_GT(child, 0);
  EXPECT_EQ(c->CallTool(Context::background(), "echo", Json{{"k", 1}}).value_or("?"), "{\"k\":1}");
  ASSERT_TRUE(c->Close());
  EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
  EXPECT_TRUE(eventually([&] { return process_gone(child); })) << child;
}

// The callback holds the only other reference, so the last reference may be dropped inside the
// callback on the reader thread. The client must allow this and still stop the server.
TEST_F(FaultServerTest, ClientReleasedFromItsOwnCallback) {
  auto c = connect({"--list-changed"});
  ASSERT_TRUE(c);
  std::atomic<bool> ran{false};
  auto holder = std::make_shared<std::shared_ptr<Client>>(c);
  c->OnToolsChanged([holder, &ran] {
    holder->reset();  // may drop the last reference on the reader thread
    ran = true;
  });
  ASSERT_TRUE(c->CallTool(Context::background(), "notify_changed", std::nullopt));
  int pid = logged_pid(log());
  c.reset();
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

}  // namespace
