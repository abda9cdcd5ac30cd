// The account state of the App: the chosen node and, once logged in, the
// key the account service issued and its relay's address. The account work
// moves the client, the user, the tokens and the models in here, under the
// same lock, with the operations that change them.
//
// Lock order: this lock may be held while the App's own lock is taken (the
// account snapshot reads whether an agent exists), never the other way.
#pragma once

#include <mutex>
#include <string>

namespace quorrin::app {

class AccountState {
 public:
  // The key to use for the account's own relay, and that relay's chat URL
  // (the client's base URL + "/v1"); both empty when logged out.
  struct RelayKey {
    std::string key;
    std::string chatURL;
  };
  RelayKey Relay() const {
    std::lock_guard lock(mu_);
    return RelayKey{activeKey_, baseURL_.empty() ? std::string() : baseURL_ + "/v1"};
  }

  std::string NodeID() const {
    std::lock_guard lock(mu_);
    return nodeID_;
  }
  void SetNodeID(std::string id) {
    std::lock_guard lock(mu_);
    nodeID_ = std::move(id);
  }

 private:
  mutable std::mutex mu_;
  std::string nodeID_;
  std::string activeKey_;  // the chosen token's key; empty = none
  std::string baseURL_;    // the account client's base URL; empty without one
};

}  // namespace quorrin::app
