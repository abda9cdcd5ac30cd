// The chat-completions client: every model request of the system goes
// through one shared Client.
//
// All requests are streamed. The streaming calls hand the reply on through
// the Observer as it arrives and return only a Status; the collecting calls
// are built on them and also return the reply text. A collecting call keeps
// the text received before a failure: ChatResult carries both.
//
// Thread-safety: a Client is used from many threads at once; each request is
// independent. SetMaxOutputTokens is meant for configuration time, before
// requests run. Observer callbacks run on the thread that runs the request,
// in stream order.
//
// Cancellation: every call takes a context first; cancelling it (or passing
// its deadline) aborts the HTTP exchange and any back-off wait at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/types.hpp"
#include "net/http.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::llm {


struct Config {
  std::string BaseURL;  // as configured, not normalised
  std::string APIKey;
  std::string Model;
  int MaxOutputTokens = 0;  // 0 or less: no output limit is sent
};

// The text of a collecting call together with its outcome. On failure
// `text` still holds what arrived before the stream failed.
struct ChatResult {
  std::string text;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
  explicit operator bool() const { return ok(); }
};

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string Model() const;
  llm::Config Config() const;  // a copy
  void SetMaxOutputTokens(int n);
  int MaxOutputTokens() const;

  // The HTTP client this client sends through (shared by its requests).
  std::shared_ptr<net::HttpClient> TransportForTest() const;
  // The proxy the transport would use for the base URL: always none, since
  // proxy settings of the environment are ignored.
  std::optional<std::string> ProxyForTest() const;

  // ---- Streaming --------------------------------------------------------
  // The one call that talks to the endpoint. `tools` may be null. Errors:
  // "chat stream failed: ..." when the stream could not be opened (after
  // retries), "chat stream interrupted: ..." when it broke off.
  Status ChatStreamMessagesTools(const ContextPtr& ctx, const std::vector<Message>& messages,
                                 const Tools* tools, const Observer& obs);
  Status ChatStreamMessages(const ContextPtr& ctx, const std::vector<Message>& messages,
                            const Observer& obs);
  // One "user" message whose content is `prompt`.
  Status ChatStreamObserved(const ContextPtr& ctx, const std::string& prompt, const Observer& obs);
  Status ChatStream(const ContextPtr& ctx, const std::string& prompt,
                    const std::function<void(const std::string&)>& on_delta);

  // ---- Collecting -------------------------------------------------------
  // Like the streaming calls, but the content deltas are collected into the
  // result instead of reaching obs.OnDelta (which is never called); the
  // other callbacks pass through unchanged.
  ChatResult ChatMessagesTools(const ContextPtr& ctx, const std::vector<Message>& messages,
                               const Tools* tools, const Observer& obs);
  ChatResult ChatObserved(const ContextPtr& ctx, const std::string& prompt, const Observer& obs);
  ChatResult ChatWithImages(const ContextPtr& ctx, const std::string& prompt,
                            const std::vector<Image>& images, const Observer& obs);
  ChatResult Chat(const ContextPtr& ctx, const std::string& prompt);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  friend Result<std::shared_ptr<Client>> NewClientWithTransport(const std::string&, const std::string&,
                                                                const std::string&, int,
                                                                std::shared_ptr<net::HttpClient>);
  std::unique_ptr<Impl> impl_;
};

// Fails with "BaseURL is required" (checked first) or "APIKey is required";
// no trimming here, callers trim. An empty model becomes "gpt-4o-mini".
Result<std::shared_ptr<Client>> NewClient(const std::string& base_url, const std::string& api_key,
                                          const std::string& model, int max_output_tokens);

// Same, over a given HTTP client (null: a client of its own from
// net::NewHttpClient).
Result<std::shared_ptr<Client>> NewClientWithTransport(const std::string& base_url,
                                                       const std::string& api_key,
                                                       const std::string& model,
                                                       int max_output_tokens,
                                                       std::shared_ptr<net::HttpClient> transport);

}  // namespace quorrin::llm
