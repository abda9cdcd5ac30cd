/*
 * RawServer accepts on its own thread and gives each connection a thread that reads requests,
 * records them under mu_ and writes the pieces the script returns. open_ holds live connection
 * sockets so the destructor can shut them down before joining their threads.
 */
#include "support/raw_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace quorrin::test {

RawServer::RawServer(Script script) : script_(std::move(script)) {
  listener_ = raw::Listen(&port_);
  EXPECT_NE(listener_, raw::kNoSocket) << "no loopback socket to listen on";
  if (listener_ != raw::kNoSocket) thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // Set before the listener closes, so a connection accepted meanwhile is closed and the loop
  // ends.
  stopping_ = true;
  if (listener_ != raw::kNoSocket) {
    raw::Shutdown(listener_);
    raw::Close(listener_);
  }
  // The accept thread is joined before open_ and conns_ are used, so neither can grow during
  // shutdown.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mu_);
    for (raw::Socket c : open_) raw::Shutdown(c);
  }
  for (auto& t : conns_) t.join();
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void RawServer::serve() {
  for (;;) {
    raw::Socket c = raw::Accept(listener_);
    if (c == raw::kNoSocket) return;
    if (stopping_) {
      raw::Close(c);
      return;
    }
    ++connections_;
    {
      std::lock_guard lock(mu_);
      open_.push_back(c);
    }
    conns_.emplace_back([this, c] { talk(c); });
  }
}

void RawServer::talk(raw::Socket c) {
  auto done = [&] {
    {
      std::lock_guard lock(mu_);
      open_.erase(std::remove(open_.begin(), open_.end(), c), open_.end());
    }
    raw::Close(c);
  };
  std::string in;
  char buf[4096];
  for (;;) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      long n = raw::Receive(c, buf, sizeof buf, stopping_);
      if (n <= 0) return done();
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    auto cl = in.find("Content-Length: ");
    // Content-Length is matched case-sensitively and only within the head; 16 skips the header
    // name, and stoul stops at the CR.
    if (cl != std::string::npos && cl < end) length = std::stoul(in.substr(cl + 16));
    while (in.size() < end + 4 + length) {
      long n = raw::Receive(c, buf, sizeof buf, stopping_);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    // A body cut short yields what arrived; bytes past the body stay in `in` as the start of a
    // pipelined request.
    std::string request = in.substr(0, std::min(in.size(), end + 4 + length));
    in.erase(0, request.size());
    int number;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      number = static_cast<int>(requests_.size());
    }
    Answer a = script_(number, request);
    for (const auto& p : a.pieces) {
      if (stopping_) break;
      raw::Send(c, p);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (a.close) return done();
  }
}

}  // namespace quorrin::test
