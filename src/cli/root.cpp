// The command tree. Each command that talks to the model builds its own
// agent when it runs (not at start), with every built-in tool, full access
// and no approvals.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "agent/agent.hpp"
#include "app/prefs.hpp"
#include "cli/cli.hpp"
#include "cli/json_events.hpp"
#include "cli/prompt_input.hpp"
#include "cli/report.hpp"
#include "cli/serve.hpp"
#include "llm/client.hpp"
#include "net/http.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "tools/policy.hpp"
#include "util/context.hpp"
#include "util/errno_text.hpp"
#include "util/strings.hpp"

namespace quorrin::cli {

namespace {

// Usage errors (a wrong flag, a missing prompt, flags that exclude each
// other) end with the conventional status 2; every other failure with 1.
constexpr int kUsageStatus = 2;

// How `ask` and `chat` run beside the connection settings.
struct TurnOptions {
  tools::SandboxMode sandbox = tools::kDangerFullAccess;
  bool json = false;                // --json: event lines instead of the plain answer
  std::optional<ReportStyle> style;  // the step report on standard error
};

Result<std::shared_ptr<agent::Agent>> buildAgent(const Settings& s, const TurnOptions& o) {
  auto client = llm::NewClient(s.BaseURL, s.APIKey, s.Model, 0);
  if (!client) return fail(client.error());
  // The working directory is the workspace (-C has moved there).
  auto policy = tools::NewPolicy("");
  policy->Set(o.sandbox, "never");
  if (o.sandbox != tools::kDangerFullAccess) policy->SetCacheDirs(app::SandboxCacheDirs(app::LoadPrefs().first));
  return agent::NewAgent(*client, policy);
}

// Flushes `out` and reports a failed or short write: an answer that did not
// reach its reader is a failure, not a success.
Status flushed(std::ostream& out) {
  errno = 0;
  out.flush();
  if (out.good()) return {};
  int e = errno;
  return fail(e != 0 ? "write standard output: " + errno_text(e) : std::string("write standard output failed"));
}

// One turn. Without a report exactly the plain exchange: the answer is
// printed when the turn is over. With one, the turn streams and reports its
// steps as they happen.
agent::TurnResult askTurn(agent::Agent& agent, const ContextPtr& ctx, const std::string& prompt, std::ostream& out,
                          std::ostream& err, const TurnOptions& o) {
  if (o.json) {
    JsonEvents events(out);
    agent::TurnResult r = agent.AskStreamObserved(ctx, prompt, events.Observer());
    if (r) {
      events.Answer(r.text);
    } else {
      events.Failure(r.error->text());
    }
    return r;
  }
  const std::optional<ReportStyle>& style = o.style;
  if (!style) return agent.Ask(ctx, prompt);
  TurnReport report(out, err, *style);
  agent::TurnResult r = agent.AskStreamObserved(ctx, prompt, report.Observer());
  report.Finish(!r);
  return r;
}

// The answer, unless it was shown as it arrived (or went out as an event
// line), and its line break.
void printAnswer(const agent::TurnResult& r, std::ostream& out, const TurnOptions& o) {
  if (o.json) return;
  if (!o.style || !o.style->stream_answer) out << r.text;
  out << "\n";
}

Status runAsk(const Settings& s, const std::vector<std::string>& words, std::istream& in, bool in_terminal,
              std::ostream& out, std::ostream& err, const ContextPtr& ctx, const TurnOptions& o) {
  // The agent first: a missing key fails before any input is read.
  TRY_ASSIGN(auto agent, buildAgent(s, o));
  TRY_ASSIGN(PromptInput input, ReadPrompt(words, in, in_terminal));
  if (input.stdin_cut) {
    err << fmt::format("note: standard input was cut to its first {} characters, as the page cuts an attached file\n",
                       kMaxAttachedChars)
        << std::flush;
  }
  agent::TurnResult r = askTurn(*agent, ctx, input.prompt, out, err, o);
  if (!r) return fail(*r.error);
  printAnswer(r, out, o);
  return flushed(out);
}

// The turn Ctrl-C stops in an interactive chat.
struct RunningTurn {
  std::mutex mu;
  ContextPtr turn;
};

Status runChat(const Settings& s, std::istream& in, std::ostream& out, std::ostream& err, const ContextPtr& ctx,
               const TurnOptions& o, bool interactive) {
  TRY_ASSIGN(auto agent, buildAgent(s, o));
  auto running = std::make_shared<RunningTurn>();
  // Ctrl-C stops the turn that runs; at the prompt, or again before the
  // stopped turn has wound down (a second press within a second, in
  // practice), it ends the program.
  std::optional<platform::StopHandler> ctrl_c;
  if (interactive) {
    ctrl_c.emplace([running](platform::StopRequest r) {
      if (r != platform::StopRequest::Interrupt) return false;
      std::lock_guard lock(running->mu);
      if (!running->turn || running->turn->err()) return false;
      running->turn->cancel();
      return true;
    });
  }

  // With --json standard output carries event lines only.
  if (!o.json) out << "Interactive mode. Type 'exit' to quit.\n";
  std::string line;
  for (;;) {
    if (!o.json) out << "> ";
    TRY(flushed(out));
    if (!std::getline(in, line)) return {};
    std::string q = trim(line);
    if (q.empty()) continue;
    if (q == "exit" || q == "quit") return {};
    // Every line is a question of its own: no history is carried over.
    ContextPtr turn = ctx->child();
    {
      std::lock_guard lock(running->mu);
      running->turn = turn;
    }
    agent::TurnResult r = askTurn(*agent, turn, q, out, err, o);
    {
      std::lock_guard lock(running->mu);
      running->turn.reset();
    }
    if (r) {
      printAnswer(r, out, o);
    } else if (interactive && turn->err() && !ctx->err()) {
      bool color = o.style && o.style->color;
      err << (color ? "\033[2minterrupted\033[0m\n" : "interrupted\n") << std::flush;
    } else if (!o.json) {  // an event line has told it already
      out << "error: " << r.error->text() << "\n";
    }
    TRY(flushed(out));
  }
}

}  // namespace

int Run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
        const ContextPtr& ctx, const std::function<void()>& before_start, const Console& console) {
  // Both talk to the model, and loading the HTTP library is the longest
  // step before their first request: it starts first, on a thread of its
  // own, while the command line is read and the agent built. A word that
  // only looks like the command (a flag's value) costs a load in vain.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "ask" || std::string_view(argv[i]) == "chat") {
      net::Preload();
      break;
    }
  }
  CLI::App app{"quorrin is a minimal LLM agent in command-line mode: it answers with the help of local tools.",
               "quorrin"};
  app.fallthrough();  // the connection flags are accepted after the command too
  app.require_subcommand(0, 1);

  std::string baseURL, apiKey, model;
  app.add_option("--base-url", baseURL, "OpenAI-compatible base URL");
  app.add_option("--api-key", apiKey, "API key");
  app.add_option("--model", model, "Model name");
  bool quiet = false, verbose = false, json = false;
  app.add_flag("-q,--quiet", quiet, "Show only the answer, even on a terminal");
  app.add_flag("--verbose", verbose, "Report the steps on standard error even when it is no terminal");
  std::string sandbox, workspace;
  app.add_option("--sandbox", sandbox,
                 "ask and chat: read-only, workspace-write (commands may write only in the workspace, enforced "
                 "by the kernel where it can) or danger-full-access (the default)")
      ->check(CLI::IsMember({std::string(tools::kReadOnly), tools::kWorkspaceWrite, tools::kDangerFullAccess}));
  app.add_option("-C,--workspace", workspace, "ask and chat: work in DIR instead of the current directory")
      ->type_name("DIR");
  app.add_flag("--json", json, "ask and chat: one JSON object per line for every event of a turn (see README)");

  std::vector<std::string> words;
  CLI::App* ask = app.add_subcommand("ask", "Ask a single question");
  ask->add_option("prompt", words, "The question; several words are joined with spaces");

  CLI::App* chat = app.add_subcommand("chat", "Interactive chat (type 'exit' to quit)");
  chat->allow_extras();

  CLI::App* version = app.add_subcommand("version", "Print version");

  int port = 0;
  bool open = false;
  CLI::App* serve = app.add_subcommand("serve", "Serve the desktop page to a browser on 127.0.0.1");
  serve->add_option("--port", port, "Port to listen on (0: any free port)");
  serve->add_flag("--open", open, "Open the address in the desktop's browser");

  std::vector<std::string> topic;
  CLI::App* help = app.add_subcommand("help", "Help about any command");
  help->add_option("command", topic, "The command to describe");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      // --help / -h on any command
      app.exit(e, out, err);
      if (Status st = flushed(out); !st) {
        err << "error: " << st.error().text() << "\n";
        return 1;
      }
      return 0;
    }
    err << "error: " << e.what() << "\n";
    return kUsageStatus;
  }

  auto usage = [&err](const std::string& text) {
    err << "error: " << text << "\n" << std::flush;
    return kUsageStatus;
  };
  if (quiet && verbose) return usage("--quiet and --verbose exclude each other");
  bool talks = ask->parsed() || chat->parsed();
  if (!talks) {
    if (json) return usage("--json applies only to ask and chat");
    if (!sandbox.empty()) return usage("--sandbox applies only to ask and chat");
    if (!workspace.empty()) return usage("-C/--workspace applies only to ask and chat");
  }
  if (json && (quiet || verbose)) return usage(std::string("--json and ") + (quiet ? "--quiet" : "--verbose") +
                                               " exclude each other");
  if (ask->parsed()) {
    if (Status words_ok = CheckPromptWords(words); !words_ok) return usage(words_ok.error().text());
  }
  if (!workspace.empty()) {
    std::error_code ec;
    auto status = std::filesystem::status(workspace, ec);
    if (!std::filesystem::is_directory(status)) {
      return usage("-C " + workspace + ": " + (std::filesystem::exists(status) ? "not a directory" : "no such directory"));
    }
    std::filesystem::current_path(workspace, ec);
    if (ec) return usage("-C " + workspace + ": " + ec.message());
  }

  Status st;
  if ((ask->parsed() || chat->parsed() || serve->parsed()) && before_start) before_start();
  const char* no_color = std::getenv("NO_COLOR");
  std::optional<ReportStyle> style = ChooseReport(console, quiet, verbose, no_color != nullptr && *no_color != '\0');
  if (style && style->live) {
    style->measure = [] { return platform::TerminalColumns(platform::StandardStream::Err); };
  }
  TurnOptions turn;
  if (!sandbox.empty()) turn.sandbox = sandbox;
  turn.json = json;
  if (!json) turn.style = style;
  if (ask->parsed()) {
    st = runAsk(ResolveSettings(baseURL, apiKey, model), words, in, console.in_terminal, out, err, ctx, turn);
  } else if (chat->parsed()) {
    st = runChat(ResolveSettings(baseURL, apiKey, model), in, out, err, ctx, turn, console.in_terminal);
  } else if (serve->parsed()) {
    st = runServe(port, open, out, err);
  } else if (version->parsed()) {
    out << kVersionLine << "\n";
  } else if (help->parsed()) {
    CLI::App* about = &app;
    if (!topic.empty()) {
      try {
        about = app.get_subcommand(topic.front());
      } catch (const CLI::Error&) {
        return usage("unknown help topic " + topic.front());
      }
    }
    out << about->help(about == &app ? "" : "quorrin");
  } else {
    out << app.help();
  }
  // The answer (or what was printed before a failure) goes out first.
  if (Status written = flushed(out); st && !written) st = written;
  if (!st) {
    err << "error: " << st.error().text() << "\n" << std::flush;
    return st.error().is(ErrUsage) ? kUsageStatus : 1;
  }
  return 0;
}

}  // namespace quorrin::cli
