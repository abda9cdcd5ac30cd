// The command line as a user meets it: the built binary in a child process,
// real environment variables and standard input, against the loopback fake
// chat server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "cli/cli_fixture.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "support/platform_only.hpp"

namespace quorrin::cli {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::Cli;
using testing::Outcome;

TEST_F(Cli, VersionNeedsNoKey) {
  // Run with no key or endpoint given, version writes only its line and exits 0.
  Outcome r = run({"version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "quorrin v0.1.0\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, NoArgumentsWithoutADisplayPointsToTheBrowser) {
  QUORRIN_POSIX_ONLY("the window's display is X11's or Wayland's; on Windows it opens in Microsoft Edge");
  // With both display variables blank, the bare command exits 1 and points to serve as the
  // alternative.
  Outcome r = run({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("error: the desktop window needs a display"));
  EXPECT_THAT(r.err, HasSubstr("quorrin serve"));
  // Exactly one newline means the whole error is a single line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(Cli, HelpOnEveryCommand) {
  // Every help spelling, per-command help included, prints usage to standard output with status 0
  // and an empty standard error.
  for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"ask", "--help"},
                                                         {"help", "chat"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 0) << args[0];
    EXPECT_THAT(r.out, HasSubstr("Usage: quorrin")) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  Outcome root = run({"--help"});
  // The root help must name each command and each endpoint flag together with its description.
  for (const char* s : {"ask", "Ask a single question", "Interactive chat (type 'exit' to quit)", "Print version",
                        "--base-url", "OpenAI-compatible base URL", "--api-key", "API key", "--model", "Model name"}) {
    EXPECT_THAT(root.out, HasSubstr(s));
  }
}

TEST_F(Cli, UsageErrorsEndWithAnErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ask"}, "error: requires at least 1 arg(s), only received 0\n"},
      {{"frobnicate"}, "error: "},
      {{"help", "frobnicate"}, "error: unknown help topic frobnicate\n"},
      {{"--no-such-flag", "version"}, "error: "},
      {{"ask", "hi", "--quiet", "--verbose"}, "error: --quiet and --verbose exclude each other\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args, endpoint());
    // Parse errors exit 2, not 1, which sets them apart from runtime failures.
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0];
    // Whatever comes before it, the last error line must end with a newline.
    EXPECT_EQ(r.err.substr(r.err.rfind("error: ")).back(), '\n');
  }
  // Parsing fails before any request, so the fake server saw none across all cases.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Cli, BadCombinationsAreOneLineAndStatusTwo) {
  // a-file is a regular file, so -C can be shown refusing something that is not a directory.
  test::write_text((root / "a-file").string(), "x");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;  // the whole of standard error
  } cases[] = {
      {{"ask", "-", "more"}, "", "error: ask: \"-\" reads the whole prompt from standard input and takes no other words\n"},
      {{"ask", "-"}, "  \n", "error: ask -: standard input holds no prompt\n"},
      {{"ask", "hi", "-C", (root / "missing").string()}, "", "error: -C " + (root / "missing").string() +
                                                                 ": no such directory\n"},
      {{"ask", "hi", "-C", (root / "a-file").string()}, "", "error: -C " + (root / "a-file").string() +
                                                                ": not a directory\n"},
      {{"version", "--json"}, "", "error: --json applies only to ask and chat\n"},
      {{"version", "--sandbox", "read-only"}, "", "error: --sandbox applies only to ask and chat\n"},
      {{"ask", "hi", "--json", "--verbose"}, "", "error: --json and --verbose exclude each other\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args, endpoint(), c.input);
    EXPECT_EQ(r.code, 2) << c.args[1];
    // Standard error is compared whole here, so each refusal is exactly one line, and nothing
    // reaches standard output.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // An unknown sandbox mode is a usage error too; only its name in the message is checked.
  Outcome bad = run({"ask", "hi", "--sandbox", "sideways"}, endpoint());
  EXPECT_EQ(bad.code, 2);
  EXPECT_THAT(bad.err, HasSubstr("sideways"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Cli, PromptFromStandardInput) {
  // set_default answers every request with "ok". sent reads the last message of the latest
  // request, which is the user prompt.
  server.set_default(FakeReply::text("ok"));
  auto sent = [this] { return server.last_request().json["messages"].back()["content"].get<std::string>(); };

  // `ask -`: the whole input is the prompt.
  Outcome r = run({"ask", "-"}, endpoint(), "line one\nline two\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sent(), "line one\nline two\n");

  // A prompt and piped input: the input is attached as the file "stdin".
  r = run({"ask", "review", "this"}, endpoint(), "--- a/x\n+++ b/x\n");
  ASSERT_EQ(r.code, 0) << r.err;
  // The piped text follows a blank line inside a file element named stdin. Its own trailing
  // newline stays, then the closing tag gets a line of its own.
  EXPECT_EQ(sent(), "review this\n\n<file name=\"stdin\">\n--- a/x\n+++ b/x\n\n</file>");
  EXPECT_EQ(r.out, "ok\n");

  // The bytes as they came: line ends kept, a Ctrl-Z (which ends text
  // read by the Windows C runtime) is not the end.
  r = run({"ask", "-"}, endpoint(), "crlf line\r\nctrl-z \x1a then more\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sent(), "crlf line\r\nctrl-z \x1a then more\n");

  // Longer than the page keeps of a file: cut, and said so.
  r = run({"ask", "long"}, endpoint(), std::string(200005, 'a'));
  ASSERT_EQ(r.code, 0) << r.err;
  // 200005 characters are cut to 200000, and a note on standard error reports the cut while the
  // run still succeeds.
  EXPECT_THAT(sent(), HasSubstr("\n" + std::string(200000, 'a') + "\n</file>"));
  EXPECT_EQ(r.err, "note: standard input was cut to its first 200000 characters, as the page cuts an attached file\n");

  // What the page refuses, refused with a clear error and nothing sent.
  server.clear_requests();
  // Input that starts with a zip signature containing a NUL byte is refused as not text, with
  // status 1.
  Outcome binary = run({"ask", "what is this"}, endpoint(), std::string("PK\0\3", 4));
  EXPECT_EQ(binary.code, 1);
  EXPECT_THAT(binary.err, StartsWith("error: standard input is not text"));
  // One byte over 32 MiB is refused, and the limit is shown as 32.0 MB.
  Outcome huge = run({"ask", "-"}, endpoint(), std::string(32 * 1024 * 1024 + 1, 'x'));
  EXPECT_EQ(huge.code, 1);
  EXPECT_EQ(huge.err, "error: standard input is larger than 32.0 MB, the limit for an attached file\n");
  // Requests were cleared above, so zero means neither refused input reached the server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Cli, WorkspaceFlagAndSandbox) {
  fs::create_directories(root / "project");
  // canonical resolves links in the temporary root, so the path matches what the command prints as
  // its working directory.
  const std::string project = fs::canonical(root / "project").string();
  const std::string outside = (root / "home" / "escaped").string();
  // Where the command runs, a write outside the workspace, one inside.
  const std::string command = test::OnWindows() ? "cd& echo x > " + outside + "& echo x > inside.txt"
                                                : "pwd; echo x > " + outside + "; echo x > inside.txt";
  // Each mode runs the same two-reply turn, and the second request carries the tool's output as
  // its last message.
  for (std::string mode : {"workspace-write", "danger-full-access"}) {
    fs::remove(outside);
    server.clear_requests();
    server.enqueue(FakeReply::tool_calls({{"call_1", "shell", Json{{"command", command}}.dump()}}));
    server.enqueue(FakeReply::text("done"));
    Outcome r = run({"-C", project, "ask", "--sandbox", mode, "go"}, endpoint());
    ASSERT_EQ(r.code, 0) << r.err;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    std::string tool = reqs[1].json["messages"].back()["content"].get<std::string>();
    EXPECT_THAT(tool, HasSubstr(project + (test::OnWindows() ? "\r\n" : "\n"))) << mode;  // -C: the command started there
    EXPECT_TRUE(fs::exists(root / "project" / "inside.txt")) << mode;
    // Only workspace-write with a sandbox the platform enforces stops the outside write. Full
    // access, or an unenforced sandbox, lets the file appear.
    bool confined = mode == "workspace-write" && platform::SandboxSupport().enforced();
    EXPECT_EQ(fs::exists(outside), !confined) << mode << ": " << tool;
    if (confined) {
      EXPECT_THAT(tool, HasSubstr("[sandbox]"));
    }
    // The system prompt of the first request names the workspace chosen with -C.
    EXPECT_THAT(reqs[0].json["messages"][0]["content"].get<std::string>(), HasSubstr(project)) << mode;
  }
}

// The documented schema of --json lines: every field a type has, and its
// JSON type.
const std::map<std::string, std::map<std::string, std::string>>& jsonSchema() {
  // Each event type maps its field names to one of the four kind names that eventLines checks.
  static const std::map<std::string, std::map<std::string, std::string>> schema = {
      {"reasoning", {{"text", "string"}}},
      {"text", {{"text", "string"}}},
      {"step_start", {{"step", "number"}, {"tool", "string"}, {"summary", "string"}}},
      {"step_end",
       {{"step", "number"},
        {"tool", "string"},
        {"summary", "string"},
        {"duration_ms", "number"},
        {"error", "string|null"},
        {"output_bytes", "number"},
        {"truncated", "boolean"}}},
      {"usage",
       {{"prompt_tokens", "number"}, {"completion_tokens", "number"}, {"total_tokens", "number"},
        {"cached_tokens", "number"}}},
      {"compaction", {{"tokens_before", "number"}, {"tokens_after", "number"}, {"dropped_tool_results", "number"}}},
      {"answer", {{"text", "string"}}},
      {"error", {{"message", "string"}}},
  };
  return schema;
}

// The lines of a --json run, each checked against the schema.
std::vector<Json> eventLines(const std::string& out) {
  std::vector<Json> events;
  size_t start = 0;
  // Only newline-ended lines are parsed. A trailing fragment is reported as a failure and ends the
  // loop.
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    EXPECT_NE(nl, std::string::npos) << "an unfinished line";
    if (nl == std::string::npos) break;
    Json j = Json::parse(out.substr(start, nl - start));
    start = nl + 1;
    // value() yields 0 when v is absent, so a line without a version fails this check.
    EXPECT_EQ(j.value("v", 0), 1) << j.dump();
    std::string type = j.value("type", "");
    auto it = jsonSchema().find(type);
    if (it == jsonSchema().end()) {
      ADD_FAILURE() << "an undocumented type: " << j.dump();
      continue;
    }
    // The +2 accounts for v and type, so any field beyond the schema's makes the count differ.
    EXPECT_EQ(j.size(), it->second.size() + 2) << "undocumented fields: " << j.dump();
    for (const auto& [field, kind] : it->second) {
      if (!j.contains(field)) {
        ADD_FAILURE() << field << " missing in " << j.dump();
        continue;
      }
      const Json& v = j[field];
      // number accepts integers only, and string|null accepts either a string or null.
      bool ok = (kind == "string" && v.is_string()) || (kind == "number" && v.is_number_integer()) ||
                (kind == "boolean" && v.is_boolean()) || (kind == "string|null" && (v.is_string() || v.is_null()));
      EXPECT_TRUE(ok) << field << " should be " << kind << " in " << j.dump();
    }
    // Lines of an unknown type are reported but not returned, so later index checks see only
    // documented events.
    events.push_back(std::move(j));
  }
  return events;
}

TEST_F(Cli, JsonLinesFollowTheirSchema) {
  fs::create_directories(root / "ws");
  // The three replies are: streamed reasoning, a shell call and usage ending in tool_calls; then a
  // read of a missing file; then reasoning and two text deltas.
  server.enqueue(FakeReply::stream()
                     .reasoning("Look first.")
                     .tool_call("call_1", "shell", Json{{"command", "echo one"}}.dump())
                     .usage(100, 20, 120)
                     .finish("tool_calls"));
  server.enqueue(FakeReply::tool_calls({{"call_2", "read", Json{{"file_path", "missing.txt"}}.dump()}}));
  server.enqueue(FakeReply::stream().reasoning("Done.").delta("All ", 1).delta("good.", 1).finish());
  Outcome r = run({"ask", "--json", "check"}, endpoint());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<Json> events = eventLines(r.out);
  std::vector<std::string> types;
  for (const auto& e : events) types.push_back(e["type"]);
  // The usage line comes before its reply's step lines. The two deltas become two text events,
  // followed by one answer with the joined text.
  EXPECT_EQ(types, (std::vector<std::string>{"reasoning", "usage", "step_start", "step_end", "step_start", "step_end",
                                             "reasoning", "text", "text", "answer"}));
  ASSERT_EQ(events.size(), 10u) << r.out;
  EXPECT_EQ(events[0]["text"], "Look first.");
  EXPECT_EQ(events[1]["total_tokens"], 120);
  EXPECT_EQ(events[2]["tool"], "shell");
  EXPECT_EQ(events[2]["summary"], "echo one");
  // Steps are numbered from 1 across the turn. The shell step's error is null, while reading the
  // missing file gives a string error.
  EXPECT_EQ(events[3]["step"], 1);
  EXPECT_TRUE(events[3]["error"].is_null());
  EXPECT_EQ(events[5]["step"], 2);
  EXPECT_EQ(events[5]["tool"], "read");
  EXPECT_TRUE(events[5]["error"].is_string());
  EXPECT_EQ(events[9]["text"], "All good.");

  // A failed turn: an error line, the error on standard error, status 1.
  server.enqueue(FakeReply::json_error(401, "Invalid token"));
  Outcome failed = run({"ask", "--json", "check"}, endpoint());
  EXPECT_EQ(failed.code, 1);
  events = eventLines(failed.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "error");
  EXPECT_THAT(events[0]["message"].get<std::string>(), HasSubstr("Invalid token"));
  EXPECT_THAT(failed.err, StartsWith("error: "));
}

TEST_F(Cli, MissingKeyFailsBeforeAnythingIsSent) {
  // A key made only of spaces counts as missing.
  Outcome ask = run({"ask", "hello"}, {{"AGENT_BASE_URL", server.base_url()}, {"AGENT_API_KEY", "   "}});
  EXPECT_EQ(ask.code, 1);
  EXPECT_EQ(ask.err, "error: APIKey is required\n");
  // An empty --api-key with no key variable fails the same way, and chat prints not even its
  // banner.
  Outcome chat = run({"chat", "--api-key", ""}, {{"AGENT_BASE_URL", server.base_url()}}, "hello\n");
  EXPECT_EQ(chat.code, 1);
  EXPECT_EQ(chat.out, "");
  EXPECT_EQ(chat.err, "error: APIKey is required\n");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Cli, AskJoinsTheWordsAndPrintsTheAnswer) {
  server.enqueue(FakeReply::text("Four words received.", 3));
  Outcome r = run({"ask", "one", "two", "three", "four"}, endpoint());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Four words received.\n");
  EXPECT_EQ(r.err, "");
  auto req = server.last_request();
  // The words are joined with single spaces into the last message, and a system message leads the
  // list.
  EXPECT_EQ(req.json["messages"].back()["content"], "one two three four");
  EXPECT_EQ(req.json["messages"][0]["role"], "system");
  EXPECT_THAT(req.json["messages"][0]["content"].get<std::string>(), HasSubstr("- Permissions: full access."));
  // The bearer key is the one endpoint() puts in the environment. With no model given, gpt-4o-mini
  // is sent.
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-env");
  EXPECT_EQ(req.json["model"], "gpt-4o-mini");

  // Words that name other commands are part of the prompt.
  server.enqueue(FakeReply::text("ok"));
  r = run({"ask", "which", "version", "should", "chat", "help", "use?"}, endpoint());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.last_request().json["messages"].back()["content"], "which version should chat help use?");
}

TEST_F(Cli, PipedOutputsGetTheAnswerAndAPlainLog) {
  // Both streams piped, as in a script or a build log: standard output
  // holds the answer alone; the step lines reach standard error only with
  // --verbose, with neither colours nor line rewrites.
  test::write_text((root / "ws" / "a.txt").string(), "alpha\nbeta\n");
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "no flag");
    server.enqueue(FakeReply::stream()
                       .reasoning("Read it first.", 4)
                       .tool_call("c1", "read", R"({"file_path":"a.txt"})")
                       .finish("tool_calls"));
    server.enqueue(FakeReply::tool_calls({{"c2", "shell", R"({"command":"echo counted"})"}}));
    server.enqueue(FakeReply::text("a.txt has two lines.", 3));
    std::vector<std::string> args = {"ask", "summarise", "a.txt"};
    if (verbose) args.push_back("--verbose");
    Outcome r = run(args, endpoint());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "a.txt has two lines.\n");
    if (verbose) {
      // A verbose step line holds the tool, its summary, a middle dot and a duration; the shell
      // pattern also allows seconds.
      EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)read a\\.txt · [0-9]+ ms\n"))) << r.err;
      EXPECT_TRUE(std::regex_search(r.err, std::regex("\nshell echo counted · [0-9.]+ m?s\n"))) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    // In both modes, standard error holds no escape sequence and no carriage return.
    EXPECT_EQ(r.err.find_first_of("\x1b\r"), std::string::npos) << r.err;
  }
}

// The model comes from the flag, then AGENT_MODEL, then the default. An empty or blank flag counts
// as absent, and values are trimmed.
TEST_F(Cli, FlagThenEnvironmentThenDefault) {
  struct Case {
    std::vector<std::string> flags;
    std::string env_model;
    std::string want;
  } cases[] = {
      {{"--model", "flag-m"}, "env-m", "flag-m"},
      {{"--model", ""}, "env-m", "env-m"},
      {{"--model", "   "}, "env-m", "env-m"},
      {{}, "  env-m  ", "env-m"},
      {{"--model", ""}, "", "gpt-4o-mini"},
      {{"--model", " "}, " ", "gpt-4o-mini"},
  };
  for (const auto& c : cases) {
    server.enqueue(FakeReply::text("ok"));
    std::vector<std::string> args = c.flags;
    // Here the flags go before the command.
    args.insert(args.end(), {"ask", "hi"});
    auto env = endpoint();
    env.push_back({"AGENT_MODEL", c.env_model});
    Outcome r = run(args, env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(server.last_request().json["model"], c.want) << c.env_model;
  }
  // Flags are accepted after the command too, and the flag beats the variables.
  server.enqueue(FakeReply::text("ok"));
  // The origin is given without /v1, and the request path shows that /v1 was appended.
  Outcome r = run({"ask", "hi", "--api-key", "sk-flag", "--base-url", server.origin()},
                  {{"AGENT_BASE_URL", "http://127.0.0.1:1/v1"}, {"AGENT_API_KEY", "sk-env"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-flag");
  EXPECT_EQ(server.last_request().path, "/v1/chat/completions");  // the base URL got /v1
}

TEST_F(Cli, AskRunsToolsWithFullAccess) {
  // A file outside the working directory: reachable because the command
  // line runs with full access and no approvals.
  fs::create_directories(root / "elsewhere");
  std::ofstream(root / "elsewhere" / "data.txt") << "secret number 42\n";
  std::string path = (root / "elsewhere" / "data.txt").string();
  // The first reply asks for a tool through a TOOL: text line rather than a structured call.
  server.enqueue(FakeReply::text("TOOL:read " + Json{{"file_path", path}}.dump()));
  server.enqueue(FakeReply::text("The number is 42."));
  Outcome r = run({"ask", "what", "number?"}, endpoint());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "The number is 42.\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto msgs = reqs[1].json["messages"];
  EXPECT_EQ(msgs.back()["role"], "tool");
  EXPECT_THAT(msgs.back()["content"].get<std::string>(), HasSubstr("secret number 42"));
}

TEST_F(Cli, ChatLoopReadsLinesUntilExit) {
  server.enqueue(FakeReply::text("hi there"));
  server.enqueue(FakeReply::text("capital Exit is a question"));
  server.enqueue(FakeReply::json_error(401, "Invalid token"));
  server.enqueue(FakeReply::text("not reached"));
  // The blank line sends nothing but prints another prompt, and "Exit" differs in case, so it is
  // sent. The 401 prints an error to standard output and the loop goes on; the trimmed "  exit  "
  // ends it, so the fourth reply is never used.
  Outcome r = run({"chat"}, endpoint(), "\nhello\nExit\nbad one\n  exit  \nnever sent\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Interactive mode. Type 'exit' to quit.\n> > hi there\n> capital Exit is a question\n> "
                                "error: "));
  EXPECT_THAT(r.out, HasSubstr("Invalid token"));
  EXPECT_THAT(r.out, ::testing::EndsWith("\n> "));
  EXPECT_EQ(r.err, "");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].json["messages"].back()["content"], "Exit");
  // Each line is a question of its own.
  EXPECT_EQ(reqs[1].json["messages"].size(), 2u);

  // End of input ends chat with status 0 after the banner and one prompt; "quit" also ends it with
  // 0.
  Outcome eof = run({"chat"}, endpoint(), "");
  EXPECT_EQ(eof.code, 0);
  EXPECT_EQ(eof.out, "Interactive mode. Type 'exit' to quit.\n> ");
  Outcome quit = run({"chat"}, endpoint(), "quit\n");
  EXPECT_EQ(quit.code, 0);

  // Lines ended with CR LF, as a Windows file gives them.
  server.clear_requests();
  server.enqueue(FakeReply::text("ok"));
  // The CR is stripped before "exit" is matched, so only hello is sent.
  Outcome crlf = run({"chat"}, endpoint(), "hello\r\nexit\r\nnever sent\r\n");
  EXPECT_EQ(crlf.code, 0) << crlf.err;
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.last_request().json["messages"].back()["content"], "hello");
}

TEST_F(Cli, EndpointFailuresAreClearErrors) {
  // A refused key: not retried.
  server.enqueue(FakeReply::json_error(401, "Incorrect API key provided", "invalid_request_error"));
  Outcome refused = run({"ask", "hi"}, endpoint());
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.err, StartsWith("error: chat stream failed: "));
  EXPECT_THAT(refused.err, HasSubstr("Incorrect API key provided"));
  EXPECT_EQ(server.request_count(), 1u);

  // A wrong path on the right host.
  server.clear_requests();
  server.enqueue(FakeReply::http(404, "404 page not found", "text/plain"));
  Outcome wrong = run({"ask", "hi", "--base-url", server.origin() + "/nothing-here"}, endpoint());
  EXPECT_EQ(wrong.code, 1);
  EXPECT_THAT(wrong.err, HasSubstr("404"));
  // The base URL's own path is kept, with /v1/chat/completions appended to it.
  EXPECT_EQ(server.last_request().path, "/nothing-here/v1/chat/completions");

  // Nobody listening.
  Outcome unreachable = run({"ask", "hi"}, {{"AGENT_BASE_URL", "http://127.0.0.1:1/v1"}, {"AGENT_API_KEY", "k"}});
  EXPECT_EQ(unreachable.code, 1);
  EXPECT_THAT(unreachable.err, StartsWith("error: chat stream failed: "));
}

TEST_F(Cli, RateLimitIsRetriedThenReported) {
  // All four 429 replies are consumed: the first attempt and three retries, then the error is
  // reported.
  for (int i = 0; i < 4; ++i) server.enqueue(FakeReply::json_error(429, "Rate limit reached", "rate_limit_error"));
  Outcome r = run({"ask", "hi"}, endpoint());  // waits 1 + 2 + 4 seconds between the attempts
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("error: chat stream failed: "));
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(Cli, AFailedWriteOfTheAnswerIsAnError) {
  QUORRIN_POSIX_ONLY("writes to /dev/full");
  server.set_default(FakeReply::text("an answer nobody can read"));
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"version"}}, {{"ask", "hi"}}, {{"--help"}}};
  for (const auto& c : cases) {
    // The shell line sends the binary's standard output to /dev/full, so its first write fails
    // with ENOSPC and the program exits 1.
    Outcome r = run(c.args, endpoint(), "", "exec \"$0\" \"$@\" > /dev/full");
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, "error: write standard output: no space left on device\n") << c.args[0];
  }
  // Chat fails at its first prompt, before reading a question.
  Outcome chat = run({"chat"}, endpoint(), "hello\n", "exec \"$0\" \"$@\" > /dev/full");
  EXPECT_EQ(chat.code, 1);
  EXPECT_EQ(chat.err, "error: write standard output: no space left on device\n");
}

TEST_F(Cli, ACutStreamRunsNoToolAndFails) {
  // Each reply ends cleanly but without a finish reason and without [DONE].
  struct Case {
    const char* label;
    FakeReply reply;
  } cases[] = {
      {"half a tool call", FakeReply::stream().tool_call("call_1", "shell", R"({"command": "touch half_)").without_done()},
      {"half a text call", FakeReply::stream().delta("TOOL:shell {\"command\": \"touch half_").without_done()},
      {"half an answer", FakeReply::stream().delta("The answer is").without_done()},
      {"headers only", FakeReply::stream().without_done()},
  };
  // The default answers any further request, so a run that retried after the cut would show up as
  // a second request.
  server.set_default(FakeReply::text("not reached"));
  for (auto& c : cases) {
    server.enqueue(c.reply);
    Outcome r = run({"ask", "go"}, endpoint());
    EXPECT_EQ(r.code, 1) << c.label;
    EXPECT_THAT(r.err, StartsWith("error: chat stream interrupted: ")) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    // half_ would exist only if the cut touch command had been run.
    EXPECT_FALSE(fs::exists(root / "ws" / "half_")) << c.label << ": the cut call ran";
    EXPECT_EQ(server.request_count(), 1u) << c.label;
    // Clearing between cases lets each one count only its own request.
    server.clear_requests();
  }
}

}  // namespace
}  // namespace quorrin::cli
