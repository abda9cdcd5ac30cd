// Calls written as text in open models' dialects, end to end: the built
// program's "ask" against the loopback fake chat server, with the real
// built-in tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/process.hpp"
#include "support/built_program.hpp"
#include "util/json.hpp"

namespace quorrin::agent {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using ::testing::HasSubstr;

class DialectsCli : public test::BuiltProgramTest {
 protected:
  DialectsCli() : BuiltProgramTest("quorrin-dialects-") {}

  void SetUp() override {
    BuiltProgramTest::SetUp();
    if (HasFatalFailure()) return;
    notes = (root / "ws" / "notes.txt").string();
    std::ofstream(notes) << "alpha beta\n";
  }

  using Outcome = test::RunOutcome;

  Outcome ask(const std::string& question) {
    return run_started(platform::Process::Start(options({"ask", question}, endpoint())));
  }

  // The reply in 3-byte deltas.
  static FakeReply small(const std::string& text) {
    return FakeReply::text(text, static_cast<int>(text.size() / 3 + 1));
  }

  // The last message of the second request from `first` on: the result
  // of the call the first reply made.
  std::string toolResult(size_t first = 0) {
    auto reqs = server.requests();
    if (reqs.size() < first + 2) return "";
    const Json& msgs = reqs[first + 1].json["messages"];
    return msgs.back()["role"] == "tool" ? msgs.back()["content"].get<std::string>() : "";
  }

  std::string notes;
};

TEST_F(DialectsCli, CallsInSeveralDialectsRunTheRealTool) {
  const std::string p = notes;
  // The path as a JSON string (a Windows path has backslashes to escape).
  const std::string jp = dump_json(Json(notes));
  const std::string replies[] = {
      "<tool_call>\n<function=read>\n<parameter=file_path>\n" + p + "\n</parameter>\n</function>\n</tool_call>",
      "<|channel|>analysis<|message|>Read it.<|end|><|start|>assistant<|channel|>commentary to=functions.read "
      "<|constrain|>json<|message|>{\"file_path\":" + jp + "}<|call|>",
      "<think>read it</think>\n<minimax:tool_call>\n<invoke name=\"read\">\n<parameter name=\"file_path\">" + p +
          "</parameter>\n</invoke>\n</minimax:tool_call>",
      "[TOOL_CALLS]read[ARGS]{\"file_path\": " + jp + "}",
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply);
    const size_t first = server.requests().size();
    server.enqueue(small(reply));
    server.enqueue(FakeReply::text("The note says alpha."));
    Outcome r = ask("what does the note say?");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "The note says alpha.\n");
    EXPECT_THAT(toolResult(first), HasSubstr("alpha beta"));
  }
}

TEST_F(DialectsCli, ExampleInAFenceIsPrintedAndNothingRuns) {
  const std::string reply = "Like this:\n```\n<tool_call>\n{\"name\": \"read\", \"arguments\": {\"file_path\": " +
                            dump_json(Json(notes)) + "}}\n</tool_call>\n```";
  server.enqueue(small(reply));
  Outcome r = ask("show me a call");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, reply + "\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DialectsCli, UnknownToolIsToldToTheModel) {
  server.enqueue(small("<|tool_calls_section_begin|><|tool_call_begin|>functions.launch_rocket:0"
                       "<|tool_call_argument_begin|>{}<|tool_call_end|><|tool_calls_section_end|>"));
  server.enqueue(FakeReply::text("I have no such tool."));
  Outcome r = ask("launch");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "I have no such tool.\n");
  EXPECT_THAT(toolResult(), HasSubstr("tool error"));
}

}  // namespace
}  // namespace quorrin::agent
