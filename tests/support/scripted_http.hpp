// An HttpClient without a socket: each exchange takes the next scripted
// answer (a head and body pieces, or a failure at a given point) and is
// recorded. For tests of code above the HTTP layer that need an exact
// sequence of pieces; tests of the layer itself use a loopback server.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http.hpp"

namespace quorrin::test {

struct ScriptedAnswer {
  net::ResponseHead head;               // status 0: the exchange fails before the head
  std::vector<std::string> pieces;      // body bytes, one on_body call each
  std::optional<std::string> fail_after;  // failure text once the pieces are delivered
};

class ScriptedHttp final : public net::HttpClient {
 public:
  void enqueue(ScriptedAnswer a) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(a));
  }

  std::vector<net::Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  Status Stream(const ContextPtr& ctx, const net::Request& req, net::Sink& sink) override {
    ScriptedAnswer a;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      if (answers_.empty()) return fail("scripted http: no answer left for " + req.url);
      a = std::move(answers_.front());
      answers_.pop_front();
    }
    if (ctx) TRY(ctx->check());
    if (a.head.status == 0) return fail(a.fail_after.value_or("scripted http: no head"));
    if (a.head.url.empty()) a.head.url = req.url;
    if (sink.on_head) sink.on_head(a.head);
    for (const auto& piece : a.pieces) {
      if (sink.on_body && !sink.on_body(piece)) return fail("http transport: transfer aborted by the reader");
    }
    if (a.fail_after) return fail(*a.fail_after);
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::deque<ScriptedAnswer> answers_;
  std::vector<net::Request> requests_;
};

}  // namespace quorrin::test
