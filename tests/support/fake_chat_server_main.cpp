// The fake chat-completions server as a program of its own, for the
// end-to-end tests that drive the real page in a browser.
//
//   fake_chat_server [--script FILE] [--exit-on-eof]
//
// Prints its base URL ("http://127.0.0.1:PORT/v1") as the first line, then
// serves until SIGINT or SIGTERM (or, with --exit-on-eof, until its
// standard input closes, so it never outlives the harness that started it).
//
// Replies are given as JSON, in a script file ({"replies": [...],
// "models": [...]}) and through the control endpoints:
//   POST /__control/replies   a JSON array of replies, queued in order
//   POST /__control/reset     forgets queued replies and recorded requests
//   GET  /__control/requests  the chat requests received so far: [{method,
//                             path, body}] (body parsed when it is JSON)
// One reply:
//   {"text": "...", "pieces": 3, "delayMs": 50}     streamed text
//   {"reasoning": "...", "text": "..."}             reasoning, then text
//   {"toolCalls": [{"id", "name", "arguments"}]}    native tool calls
//   {"usage": [prompt, completion, total]}          a usage chunk (with any of the above)
//   {"error": {"status": 503, "message": "..."}}    an error in the OpenAI shape
//   {"error": {"status": 429, "retryAfter": 2}}     ... with a Retry-After header
//   {"hang": true}                                  stalls after what came before
// `delayMs` is the pause before each piece; `pieces` splits text and
// reasoning. With no reply queued the server answers 500.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "support/fake_chat_server.hpp"

using quorrin::Json;
using quorrin::test::FakeChatServer;
using quorrin::test::FakeReply;
using quorrin::test::Millis;

namespace {

FakeReply build(const Json& spec) {
  if (spec.contains("error")) {
    const Json& e = spec["error"];
    FakeReply r = FakeReply::json_error(static_cast<int>(quorrin::json_int(e, "status", 500)),
                                        quorrin::json_string(e, "message", "fake server error"));
    if (e.contains("retryAfter")) r.header("Retry-After", std::to_string(quorrin::json_int(e, "retryAfter")));
    return r;
  }
  FakeReply r = FakeReply::stream();
  int pieces = static_cast<int>(quorrin::json_int(spec, "pieces", 1));
  Millis delay(quorrin::json_int(spec, "delayMs", 0));
  auto streamed = [&](const std::string& key, bool reasoning) {
    std::string text = quorrin::json_string(spec, key);
    if (text.empty()) return;
    for (const auto& piece : quorrin::test::split_text(text, pieces)) {
      if (delay.count() > 0) r.delay(delay);
      if (reasoning) r.reasoning(piece);
      else r.delta(piece);
    }
  };
  streamed("reasoning", true);
  streamed("text", false);
  bool calls = false;
  if (spec.contains("toolCalls") && spec["toolCalls"].is_array()) {
    int index = 0;
    for (const auto& c : spec["toolCalls"]) {
      if (delay.count() > 0) r.delay(delay);
      r.tool_call(quorrin::json_string(c, "id", "call_" + std::to_string(index)), quorrin::json_string(c, "name"),
                  quorrin::json_string(c, "arguments", "{}"), 1, false, index);
      ++index;
      calls = true;
    }
  }
  r.finish(calls ? "tool_calls" : "stop");
  if (spec.contains("usage") && spec["usage"].is_array() && spec["usage"].size() == 3) {
    const Json& u = spec["usage"];
    r.usage(u[0].get<int64_t>(), u[1].get<int64_t>(), u[2].get<int64_t>());
  }
  if (auto it = spec.find("hang"); it != spec.end() && it->is_boolean() && it->get<bool>()) r.hang();
  return r;
}

bool queue_all(FakeChatServer& server, const Json& replies) {
  if (!replies.is_array()) return false;
  for (const auto& spec : replies) server.enqueue(build(spec));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  bool exit_on_eof = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) script_path = argv[++i];
    else if (a == "--exit-on-eof") exit_on_eof = true;
    else {
      std::fprintf(stderr, "usage: fake_chat_server [--script FILE] [--exit-on-eof]\n");
      return 2;
    }
  }
  // Stop signals are taken by sigwait below, not by any server thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeChatServer server;
  Json models = Json::array();
  if (!script_path.empty()) {
    std::ifstream f(script_path);
    std::stringstream ss;
    ss << f.rdbuf();
    auto script = quorrin::parse_json(ss.str());
    if (!f || !script || !script->is_object()) {
      std::fprintf(stderr, "fake_chat_server: cannot read the script %s\n", script_path.c_str());
      return 1;
    }
    if (script->contains("replies") && !queue_all(server, (*script)["replies"])) {
      std::fprintf(stderr, "fake_chat_server: \"replies\" must be a list\n");
      return 1;
    }
    if (script->contains("models")) models = (*script)["models"];
  }
  server.set_handler([&server, models](const quorrin::test::RecordedRequest& req) -> std::optional<FakeReply> {
    if (req.path == "/__control/replies") {
      if (!queue_all(server, req.json)) return FakeReply::json(Json{{"error", "expected a list of replies"}}, 400);
      return FakeReply::json(Json{{"queued", server.pending_replies()}});
    }
    if (req.path == "/__control/reset") {
      server.clear_replies();
      server.clear_requests();
      return FakeReply::json(Json{{"ok", true}});
    }
    if (req.path == "/__control/requests") {
      Json out = Json::array();
      for (const auto& r : server.requests()) {
        if (r.path.rfind("/__control/", 0) == 0) continue;
        out.push_back(Json{{"method", r.method}, {"path", r.path}, {"body", r.json.is_null() ? Json(r.body) : r.json}});
      }
      return FakeReply::json(out);
    }
    if (req.method == "GET" && req.path.size() >= 7 && req.path.compare(req.path.size() - 7, 7, "/models") == 0) {
      Json data = Json::array();
      for (const auto& m : models) data.push_back(Json{{"id", m}, {"object", "model"}});
      return FakeReply::json(Json{{"object", "list"}, {"data", data}});
    }
    return std::nullopt;
  });

  std::cout << server.base_url() << std::endl;
  if (exit_on_eof) {
    std::thread([] {
      char buf[256];
      while (::read(0, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int sig = 0;
  sigwait(&stop, &sig);
  server.stop();
  return 0;
}
