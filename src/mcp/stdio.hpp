// The stdio transport: the server is a child process; requests go to its
// standard input and messages come from its standard output, one per line.
// Its standard error is kept in a 16 KiB ring buffer for error reports.
#pragma once

#include <condition_variable>
#include <deque>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/transport.hpp"
#include "platform/process.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::mcp {

// How to launch one server.
struct ServerConfig {
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::string Dir;
  bool Disabled = false;
};
QUORRIN_RECORD(ServerConfig, QUORRIN_AS(Name, name), QUORRIN_AS(Command, command), QUORRIN_AS(Args, args),
               QUORRIN_AS(Env, env), QUORRIN_AS(Dir, dir), QUORRIN_AS(Disabled, disabled))

// Keeps only the newest `limit` bytes written.
class RingBuffer {
 public:
  explicit RingBuffer(size_t limit) : limit_(limit) {}
  void Write(std::string_view data);
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
  size_t limit_;
};

inline constexpr size_t kStderrLimit = 16384;
inline constexpr size_t kMaxLineBytes = 8u << 20;
inline constexpr std::chrono::seconds kCloseGrace{3};
// Frames waiting for a server that does not read its input: past this,
// a send fails instead of piling up.
inline constexpr size_t kMaxQueuedBytes = 16u << 20;

class StdioTransport : public Transport {
 public:
  ~StdioTransport() override;

  // Queues the frame for the writer thread and waits until it is written
  // or `ctx` ends (the frame is then still written whole later, so frames
  // never interleave). A server that stops reading thus holds up no
  // caller past its context.
  Status Send(const ContextPtr& ctx, std::string_view frame) override;
  Status Receive(const std::function<void(std::string)>& handler) override;
  // Closes the child's input, gives it 3 seconds to exit, then kills its
  // process group; always returns nothing. The group is killed also when
  // the server exits by itself, so nothing it started outlives it.
  Status Close() override;
  Status CloseWithin(std::chrono::milliseconds grace) override;
  std::string Stderr() const override { return stderr_.String(); }

 private:
  friend Result<std::unique_ptr<StdioTransport>> startStdio(const ServerConfig& cfg);
  StdioTransport() = default;
  void drain_stderr(std::shared_ptr<platform::Process> proc);
  std::shared_ptr<platform::Process> process();
  void finish_stderr(std::chrono::milliseconds grace);
  void write_loop();
  void stop_writer();

  struct Frame {
    std::string bytes;
    bool done = false;
    std::optional<Error> error;
  };

  ServerConfig cfg_;
  // Shared with the readers, so the process (and its pipes and zombie) is
  // released as soon as the last of Close and the readers is done with it.
  std::shared_ptr<platform::Process> proc_;
  std::mutex mu_;        // guards closed_ and proc_
  bool closed_ = false;
  std::mutex write_mu_;  // whole frames, one at a time
  std::mutex close_mu_;  // one Close at a time, the second waits for the first
  bool close_done_ = false;
  std::thread writer_;
  std::thread exit_watch_;
  std::mutex queue_mu_;  // guards the queue, its size and every Frame
  std::condition_variable queue_cv_;
  std::deque<std::shared_ptr<Frame>> queue_;
  size_t queued_bytes_ = 0;
  bool writer_stop_ = false;
  RingBuffer stderr_{kStderrLimit};
  std::thread stderr_thread_;
  std::mutex stderr_mu_;
  std::condition_variable stderr_cv_;
  bool stderr_ended_ = false;
};

Result<std::unique_ptr<StdioTransport>> startStdio(const ServerConfig& cfg);

}  // namespace quorrin::mcp
