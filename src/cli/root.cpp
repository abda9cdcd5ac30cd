// The command tree. Each command that talks to the model builds its own
// agent when it runs (not at start), with every built-in tool, full access
// and no approvals.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <istream>
#include <ostream>

#include "agent/agent.hpp"
#include "cli/cli.hpp"
#include "cli/serve.hpp"
#include "llm/client.hpp"
#include "net/http.hpp"
#include "tools/policy.hpp"
#include "util/context.hpp"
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

Status runAsk(const Settings& s, const std::vector<std::string>& words, std::ostream& out) {
  if (words.empty()) return fail("requires at least 1 arg(s), only received 0");
  TRY_ASSIGN(auto agent, buildAgent(s));
  agent::TurnResult r = agent->Ask(Context::background(), join(words, " "));
  if (!r) return fail(*r.error);
  out << r.text << "\n" << std::flush;
  return {};
}

Status runChat(const Settings& s, std::istream& in, std::ostream& out) {
  TRY_ASSIGN(auto agent, buildAgent(s));
  out << "Interactive mode. Type 'exit' to quit.\n";
  std::string line;
  for (;;) {
    out << "> " << std::flush;
    if (!std::getline(in, line)) return {};
    std::string q = trim(line);
    if (q.empty()) continue;
    if (q == "exit" || q == "quit") return {};
    // Every line is a question of its own: no history is carried over.
    agent::TurnResult r = agent->Ask(Context::background(), q);
    if (!r) out << "error: " << r.error->text() << "\n";
    else out << r.text << "\n";
    out << std::flush;
  }
}

}  // namespace

int Run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  CLI::App app{"quorrin is a minimal LLM agent in command-line mode: it answers with the help of local tools.",
               "quorrin"};
  app.fallthrough();  // the connection flags are accepted after the command too
  app.require_subcommand(0, 1);

  std::string baseURL, apiKey, model;
  app.add_option("--base-url", baseURL, "OpenAI-compatible base URL");
  app.add_option("--api-key", apiKey, "API key");
  app.add_option("--model", model, "Model name");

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
      return 0;
    }
    err << "error: " << e.what() << "\n";
    return 1;
  }

  // Both talk to the model: let the HTTP library load while the agent is
  // being built.
  if (ask->parsed() || chat->parsed()) net::Preload();

  Status st;
  if (ask->parsed()) {
    st = runAsk(ResolveSettings(baseURL, apiKey, model), words, out);
  } else if (chat->parsed()) {
    st = runChat(ResolveSettings(baseURL, apiKey, model), in, out);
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
  if (!st) {
    out << std::flush;
    err << "error: " << st.error().text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quorrin::cli
