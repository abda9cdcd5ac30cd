#include "llm/client.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "llm/request.hpp"
#include "llm/sse.hpp"
#include "llm/upstream.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace quorrin::llm {

namespace {

constexpr const char* kDefaultModel = "gpt-4o-mini";
constexpr int kAttempts = 4;
// The longest wait a server's own hint may ask for before a retry.
constexpr int64_t kMaxRetryDelay = 60;
// An error body is only ever read for its message; keep memory bounded.
constexpr std::size_t kMaxErrorBody = 1u << 20;
// How long a response may go on after "[DONE]" before the client ends it.
constexpr auto kDoneGrace = std::chrono::milliseconds(250);

// One streamed reply being decoded: SSE events to chunks to callbacks.
class ReplyReader {
 public:
  explicit ReplyReader(const Observer& obs) : obs_(obs) {}

  // Body bytes of a successful answer; false stops the transfer.
  bool feed(std::string_view bytes) {
    if (error_) return false;
    Status st = parser_.feed(bytes, [this](const SseEvent& ev) { return event(ev); });
    if (!st) error_ = st.error();
    return !error_;
  }

  // At the end of the body: the last unterminated event, and a relay's
  // non-stream answer (a JSON error object served with status 200). A body
  // that ends before "[DONE]" and before any finish reason was cut off,
  // however cleanly the connection closed: its text is incomplete and a
  // tool call in it may be half-written.
  Status finish() {
    if (error_) return fail(*error_);
    Status st = parser_.finish([this](const SseEvent& ev) { return event(ev); });
    if (!st) return st;
    if (error_) return fail(*error_);
    if (parser_.events() == 0 && !parser_.stray().empty()) {
      return fail("unexpected response: " + parser_.stray());
    }
    if (!complete_ && !finished_) {
      if (parser_.events() == 0) return fail("the response ended before the reply began");
      return fail("the response ended before the reply was complete (no finish reason, no [DONE])");
    }
    return {};
  }

  const std::optional<Error>& error() const { return error_; }
  const std::vector<ToolCall>& calls() const { return calls_; }

  // Set once "[DONE]" arrived: the reply is complete.
  bool complete() const { return complete_; }

 private:
  bool event(const SseEvent& ev) {
    if (ev.data == "[DONE]") return done();
    auto chunk = parse_json(ev.data);
    if (!chunk && ev.data.find('\n') != std::string::npos) {
      // Some relays put several chunks on consecutive "data:" lines without
      // the blank line between them; take them one by one.
      for (std::string_view part : split_lines_view(ev.data)) {
        if (part == "[DONE]") return done();
        if (part.empty()) continue;
        auto one = parse_json(part);
        if (!one) return bad(one.error());
        if (!handle(*one, part)) return false;
      }
      return true;
    }
    if (!chunk) return bad(chunk.error());
    return handle(*chunk, ev.data);
  }

  // Later bytes are ignored.
  bool done() {
    complete_ = true;
    return false;
  }

  bool bad(const Error& e) {
    error_ = Error::wrap("invalid stream chunk", e);
    return false;
  }

  bool handle(const Json& chunk, std::string_view raw) {
    if (!chunk.is_object()) return true;
    if (auto e = chunk.find("error"); e != chunk.end() && !e->is_null()) {
      // A relay reporting a failure inside the stream.
      error_ = Error("stream error: " + std::string(raw));
      return false;
    }
    if (auto u = chunk.find("usage"); u != chunk.end() && u->is_object()) {
      Usage usage;
      usage.PromptTokens = json_int(*u, "prompt_tokens");
      usage.CompletionTokens = json_int(*u, "completion_tokens");
      usage.TotalTokens = json_int(*u, "total_tokens");
      if (auto d = u->find("prompt_tokens_details"); d != u->end() && d->is_object()) {
        usage.CachedTokens = json_int(*d, "cached_tokens");
      }
      if (obs_.OnUsage && usage.TotalTokens != 0) obs_.OnUsage(usage);
    }
    auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array()) return true;
    for (const auto& choice : *choices) {
      if (!choice.is_object()) continue;
      if (!json_string(choice, "finish_reason").empty()) finished_ = true;
      auto delta = choice.find("delta");
      if (delta == choice.end() || !delta->is_object()) continue;
      std::string reasoning = json_string(*delta, "reasoning_content");
      if (!reasoning.empty() && obs_.OnReasoning) obs_.OnReasoning(reasoning);
      std::string content = json_string(*delta, "content");
      if (!content.empty() && obs_.OnDelta) obs_.OnDelta(content);
      if (auto tc = delta->find("tool_calls"); tc != delta->end()) accumulateToolCalls(calls_, *tc);
    }
    return true;
  }

  const Observer& obs_;
  SseParser parser_;
  std::vector<ToolCall> calls_;
  std::optional<Error> error_;
  bool complete_ = false;  // "[DONE]" arrived
  bool finished_ = false;  // a choice carried its finish reason
};

std::vector<Message> userMessage(const std::string& prompt, const std::vector<Image>& images) {
  Message m;
  m.Role = "user";
  m.Content = prompt;
  m.Images = images;
  return {std::move(m)};
}

}  // namespace

struct Client::Impl {
  mutable std::mutex mu;
  llm::Config cfg;
  std::string endpoint;
  std::shared_ptr<net::HttpClient> transport;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> NewClient(const std::string& base_url, const std::string& api_key,
                                          const std::string& model, int max_output_tokens) {
  return NewClientWithTransport(base_url, api_key, model, max_output_tokens, nullptr);
}

Result<std::shared_ptr<Client>> NewClientWithTransport(const std::string& base_url,
                                                       const std::string& api_key,
                                                       const std::string& model,
                                                       int max_output_tokens,
                                                       std::shared_ptr<net::HttpClient> transport) {
  if (base_url.empty()) return fail("BaseURL is required");
  if (api_key.empty()) return fail("APIKey is required");
  auto impl = std::make_unique<Client::Impl>();
  impl->cfg = llm::Config{base_url, api_key, model.empty() ? kDefaultModel : model, max_output_tokens};
  impl->endpoint = normalizeBaseURL(base_url) + "/chat/completions";
  impl->transport = transport ? std::move(transport) : net::NewHttpClient();
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

std::string Client::Model() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->cfg.Model;
}

llm::Config Client::Config() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->cfg;
}

void Client::SetMaxOutputTokens(int n) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->cfg.MaxOutputTokens = n;
}

int Client::MaxOutputTokens() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->cfg.MaxOutputTokens;
}

std::shared_ptr<net::HttpClient> Client::TransportForTest() const { return impl_->transport; }

std::optional<std::string> Client::ProxyForTest() const {
  return impl_->transport->ProxyFor(Config().BaseURL);
}

Status Client::ChatStreamMessagesTools(const ContextPtr& ctx_in, const std::vector<Message>& messages,
                                       const Tools* tools, const Observer& obs) {
  const ContextPtr ctx = ctx_in ? ctx_in : Context::background();
  llm::Config cfg = Config();
  net::Request req;
  req.method = "POST";
  req.url = impl_->endpoint;
  req.headers = {{"Authorization", "Bearer " + cfg.APIKey},
                 {"Content-Type", "application/json"},
                 {"Accept", "text/event-stream"},
                 {"Cache-Control", "no-cache"}};
  req.body = dump_json(buildChatRequest(cfg.Model, cfg.MaxOutputTokens, messages, tools));

  std::optional<Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (auto e = ctx->err()) return fail(Error::wrap("chat stream failed", *e));

    ReplyReader reader(obs);
    int code = 0;
    std::string status_text;
    std::string retry_after;
    bool opened = false;
    std::string error_body;
    net::Sink sink;
    sink.on_head = [&](const net::ResponseHead& head) {
      code = head.status;
      status_text = head.status_text;
      retry_after = head.header("Retry-After");
      opened = code >= 200 && code < 300;
    };
    sink.on_body = [&](std::string_view bytes) {
      if (opened) {
        bool more = reader.feed(bytes);
        // After "[DONE]" the server normally ends the response at once; one
        // that keeps it open must not hold the caller.
        if (reader.complete() && !sink.complete_by) sink.complete_by = Clock::now() + kDoneGrace;
        return more || reader.complete();
      }
      if (error_body.size() < kMaxErrorBody) {
        error_body.append(bytes.substr(0, kMaxErrorBody - error_body.size()));
      }
      return true;
    };
    Status sent = impl_->transport->Stream(ctx, req, sink);

    if (opened) {
      // From here on a failure breaks off a reply that has begun: no retry,
      // and the tool calls gathered so far are dropped.
      std::optional<Error> err = reader.error();
      if (!err && !sent) err = sent.error();
      if (!err) {
        if (Status fin = reader.finish(); !fin) err = fin.error();
      }
      if (err) return fail(Error::wrap("chat stream interrupted", explainUpstream(*err)));
      if (!reader.calls().empty() && obs.OnToolCalls) obs.OnToolCalls(reader.calls());
      return {};
    }

    // An error status counts even when its body broke off.
    Error err = code != 0 ? httpError(code, status_text, error_body) : sent.error();
    last = explainUpstream(err);
    if (!RetryableUpstream(*last)) break;
    if (attempt + 1 < kAttempts) {
      int64_t delay = int64_t{1} << attempt;
      if (auto hint = RetryDelaySeconds(retry_after, error_body)) delay = std::clamp(*hint, delay, kMaxRetryDelay);
      if (obs.OnRetry) obs.OnRetry(RetryNotice{attempt + 1, kAttempts - 1, delay, code, last->text()});
      if (!ctx->wait_for(std::chrono::seconds(delay))) break;
    }
  }
  return fail(Error::wrap("chat stream failed", *last));
}

Status Client::ChatStreamMessages(const ContextPtr& ctx, const std::vector<Message>& messages,
                                  const Observer& obs) {
  return ChatStreamMessagesTools(ctx, messages, nullptr, obs);
}

Status Client::ChatStreamObserved(const ContextPtr& ctx, const std::string& prompt, const Observer& obs) {
  return ChatStreamMessagesTools(ctx, userMessage(prompt, {}), nullptr, obs);
}

Status Client::ChatStream(const ContextPtr& ctx, const std::string& prompt,
                          const std::function<void(const std::string&)>& on_delta) {
  Observer obs;
  obs.OnDelta = on_delta;
  return ChatStreamObserved(ctx, prompt, obs);
}

ChatResult Client::ChatMessagesTools(const ContextPtr& ctx, const std::vector<Message>& messages,
                                     const Tools* tools, const Observer& obs) {
  ChatResult res;
  Observer collecting = obs;
  collecting.OnDelta = [&res](const std::string& piece) { res.text += piece; };
  if (Status st = ChatStreamMessagesTools(ctx, messages, tools, collecting); !st) res.error = st.error();
  return res;
}

ChatResult Client::ChatObserved(const ContextPtr& ctx, const std::string& prompt, const Observer& obs) {
  return ChatMessagesTools(ctx, userMessage(prompt, {}), nullptr, obs);
}

ChatResult Client::ChatWithImages(const ContextPtr& ctx, const std::string& prompt,
                                  const std::vector<Image>& images, const Observer& obs) {
  return ChatMessagesTools(ctx, userMessage(prompt, images), nullptr, obs);
}

ChatResult Client::Chat(const ContextPtr& ctx, const std::string& prompt) {
  return ChatObserved(ctx, prompt, Observer{});
}

}  // namespace quorrin::llm
