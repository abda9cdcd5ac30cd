// fake_account_relay: the fake account service as a program, for the
// page's end-to-end tests and for trying the account panel by hand.
//
//   fake_account_relay [--port N] [--user NAME] [--password WORD]
//
// Prints its base URL on the first line of standard output, then serves
// until SIGINT or SIGTERM. The account has three tokens: one disabled, one
// expired and one usable whose key lists "fake-model" and "fake-model-mini";
// chat requests are answered with a fixed reply. POST
// <url>/__control/orders/<trade_no>/paid marks an order paid.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fake_account_relay.hpp"

namespace {

int usage(const char* error) {
  if (error != nullptr) std::fprintf(stderr, "fake_account_relay: %s\n", error);
  std::fprintf(stderr, "usage: fake_account_relay [--port N] [--user NAME] [--password WORD]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string user = "alice", password = "wonderland";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage(nullptr), 0;
    if (i + 1 >= argc) return usage(("missing value for " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || n < 0 || n > 65535) return usage("--port needs a number 0-65535");
      port = static_cast<int>(n);
    } else if (arg == "--user") {
      user = value;
    } else if (arg == "--password") {
      password = value;
    } else {
      return usage(("unknown flag " + arg).c_str());
    }
  }

  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  quorrin::test::FakeAccountRelay relay(port);
  relay.set_login(user, password);
  relay.set_tokens({
      {.id = 1, .name = "停用的密钥", .key = "disabled0000key0000", .status = 2},
      {.id = 2, .name = "过期的密钥", .key = "expired00000key0000", .expired_time = 1},
      {.id = 3, .name = "默认密钥", .key = "usable000000key0000", .models = {"fake-model", "fake-model-mini"}},
  });
  std::printf("%s\n", relay.base_url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  relay.stop();
  return 0;
}
