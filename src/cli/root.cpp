// The command tree. Each command that talks to the model builds its own
// agent when it runs (not at start), with every built-in tool, full access
// and no approvals.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "agent/agent.hpp"
#include "cli/cli.hpp"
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

Result<std::shared_ptr<agent::Agent>> buildAgent(const Settings& s) {
  auto client = llm::NewClient(s.BaseURL, s.APIKey, s.Model, 0);
  if (!client) return fail(client.error());
  auto policy = tools::NewPolicy("");
  policy->Set(tools::kDangerFullAccess, "never");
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
                          std::ostream& err, const std::optional<ReportStyle>& style) {
  if (!style) return agent.Ask(ctx, prompt);
  TurnReport report(out, err, *style);
  agent::TurnResult r = agent.AskStreamObserved(ctx, prompt, report.Observer());
  report.Finish(!r);
  return r;
}

// The answer, unless it was shown as it arrived, and its line break.
void printAnswer(const agent::TurnResult& r, std::ostream& out, const std::optional<ReportStyle>& style) {
  if (!style || !style->stream_answer) out << r.text;
  out << "\n";
}

Status runAsk(const Settings& s, const std::vector<std::string>& words, std::ostream& out, std::ostream& err,
              const ContextPtr& ctx, const std::optional<ReportStyle>& style) {
  if (words.empty()) return fail("requires at least 1 arg(s), only received 0");
  TRY_ASSIGN(auto agent, buildAgent(s));
  agent::TurnResult r = askTurn(*agent, ctx, join(words, " "), out, err, style);
  if (!r) return fail(*r.error);
  printAnswer(r, out, style);
  return flushed(out);
}

// The turn Ctrl-C stops in an interactive chat.
struct RunningTurn {
  std::mutex mu;
  ContextPtr turn;
};

Status runChat(const Settings& s, std::istream& in, std::ostream& out, std::ostream& err, const ContextPtr& ctx,
               const std::optional<ReportStyle>& style, bool interactive) {
  TRY_ASSIGN(auto agent, buildAgent(s));
  auto running = std::make_shared<RunningTurn>();
  if (interactive) {
    // Ctrl-C stops the turn that runs; at the prompt, or again before the
    // stopped turn has wound down (a second press within a second, in
    // practice), it ends the program.
    platform::SetInterruptHandler([running] {
      std::lock_guard lock(running->mu);
      if (!running->turn || running->turn->err()) return false;
      running->turn->cancel();
      return true;
    });
  }
  struct Unhook {
    bool on;
    ~Unhook() {
      if (on) platform::SetInterruptHandler({});
    }
  } unhook{interactive};

  out << "Interactive mode. Type 'exit' to quit.\n";
  std::string line;
  for (;;) {
    out << "> ";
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
    agent::TurnResult r = askTurn(*agent, turn, q, out, err, style);
    {
      std::lock_guard lock(running->mu);
      running->turn.reset();
    }
    if (r) {
      printAnswer(r, out, style);
    } else if (interactive && turn->err() && !ctx->err()) {
      bool color = style && style->color;
      err << (color ? "\033[2minterrupted\033[0m\n" : "interrupted\n") << std::flush;
    } else {
      out << "error: " << r.error->text() << "\n";
    }
    TRY(flushed(out));
  }
}

}  // namespace

int Run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
        const ContextPtr& ctx, const std::function<void()>& before_agent, const Console& console) {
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
  bool quiet = false, verbose = false;
  app.add_flag("-q,--quiet", quiet, "Show only the answer, even on a terminal");
  app.add_flag("--verbose", verbose, "Report the steps on standard error even when it is no terminal");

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
    return 1;
  }

  if (quiet && verbose) {
    err << "error: --quiet and --verbose exclude each other\n";
    return 1;
  }

  Status st;
  if ((ask->parsed() || chat->parsed()) && before_agent) before_agent();
  const char* no_color = std::getenv("NO_COLOR");
  std::optional<ReportStyle> style = ChooseReport(console, quiet, verbose, no_color != nullptr && *no_color != '\0');
  if (style && style->live) {
    style->measure = [] { return platform::TerminalColumns(platform::StandardStream::Err); };
  }
  if (ask->parsed()) {
    st = runAsk(ResolveSettings(baseURL, apiKey, model), words, out, err, ctx, style);
  } else if (chat->parsed()) {
    st = runChat(ResolveSettings(baseURL, apiKey, model), in, out, err, ctx, style, console.in_terminal);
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
        err << "error: unknown help topic " << topic.front() << "\n";
        return 1;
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
    return 1;
  }
  return 0;
}

}  // namespace quorrin::cli
