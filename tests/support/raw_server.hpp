// A loopback HTTP server that answers with exactly the bytes a case
// scripts: framings cpp-httplib never sends, broken answers, and kept
// connections that the server closes when the case says.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_socket.hpp"

namespace quorrin::test {

class RawServer {
 public:
  // What the server writes for one request.
  struct Answer {
    std::vector<std::string> pieces;  // written one by one, a moment apart
    bool close = true;                // close the connection after the last piece
  };
  // Called for each request (numbered from 1 across connections) with its
  // head and body.
  using Script = std::function<Answer(int request_number, const std::string& request)>;

  explicit RawServer(Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int connections() const { return connections_; }
  std::vector<std::string> requests() const;

 private:
  void serve();
  void talk(raw::Socket c);

  Script script_;
  raw::Socket listener_ = raw::kNoSocket;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<raw::Socket> open_;
};

}  // namespace quorrin::test
