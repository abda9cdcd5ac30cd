// The account state of the App: the account client, the user, the token
// list, the chosen token and its key and models, the token the agent was
// last built with, and the chosen node. All of it is guarded by one lock
// (the account lock); app_account.cpp holds the operations that change it.
//
// Lock order: the account lock may be held while the App's own lock is
// taken (the account snapshot reads whether an agent exists), never the
// other way. It is never held across a network call, the keyring or
// Configure. The file lock serialises every write and removal of
// account.json with the read of what it writes, so a save that read the
// state before a logout cannot bring the deleted file back after it; it is
// taken before the account lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/client.hpp"
#include "account/records.hpp"

namespace quorrin::app {

class AccountState {
 public:
  struct Fields {
    std::shared_ptr<account::AccountClient> acc;  // null: logged out
    std::optional<account::AccountUser> user;
    std::vector<account::ApiToken> tokens;
    int64_t activeTokenID = 0;  // 0: none
    std::vector<std::string> models;
    int64_t agentTokenID = 0;  // the token the agent was configured with; 0: none
    std::string activeKey;     // the chosen token's key, normalised; empty: none
    std::string nodeID;        // the chosen node
  };

  // The fields, under the account lock for the life of the view.
  class Locked {
   public:
    explicit Locked(AccountState& s) : lock_(s.mu_), f_(s.f_) {}
    Fields* operator->() { return &f_; }
    Fields& operator*() { return f_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Fields& f_;
  };
  Locked lock() { return Locked(*this); }

  // The key to use for the account's own relay, and that relay's chat URL
  // (the client's base URL + "/v1", empty when logged out).
  struct RelayKey {
    std::string key;
    std::string chatURL;
  };
  RelayKey Relay() {
    auto f = lock();
    return RelayKey{f->activeKey, f->acc ? f->acc->ChatBaseURL() : std::string()};
  }

  std::string NodeID() { return lock()->nodeID; }
  void SetNodeID(std::string id) { lock()->nodeID = std::move(id); }
  std::shared_ptr<account::AccountClient> Client() { return lock()->acc; }

  std::mutex& fileMutex() { return file_mu_; }

 private:
  std::mutex file_mu_;  // taken before mu_
  std::mutex mu_;
  Fields f_;
};

}  // namespace quorrin::app
