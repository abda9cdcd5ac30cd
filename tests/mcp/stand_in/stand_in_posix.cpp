#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "stand_in.hpp"

namespace quorrin::mcp_stand_in {

int OwnPid() { return static_cast<int>(::getpid()); }

void BinaryStdio() {}

int StartOutputHolder() {
  pid_t pid = ::fork();
  if (pid != 0) return pid > 0 ? static_cast<int>(pid) : -1;
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 2);
  for (;;) ::pause();
}

void SleepForever() {
  for (;;) ::pause();
}

void ExitNow(int code) { ::_exit(code); }

void IgnoreTermination() { ::signal(SIGTERM, SIG_IGN); }

}  // namespace quorrin::mcp_stand_in
