// Checking that a program killed the process group of a child before it
// exited, without timing anything.
//
// The test process makes itself a child subreaper, so the members of a group
// orphaned by the program's exit become its children. reap_group then sends
// SIGTERM to whatever of the group is still running and reaps every member:
// a member the program killed died of SIGKILL (a later SIGTERM cannot
// overtake a SIGKILL already sent), a member it left running dies of the
// SIGTERM sent here. So "every member died of SIGKILL" is exactly "the
// program killed the whole group".
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

namespace quorrin::test {

// Call before starting the program whose grandchildren are to be checked.
inline bool adopt_orphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

// After the program that owned group `pgid` has exited (its children are
// then ours): ends the rest of the group and returns, for every member
// reaped, the signal it died of (0 for a normal exit).
inline std::vector<int> reap_group(int pgid) {
  (void)::kill(-pgid, SIGTERM);
  std::vector<int> deaths;
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-pgid, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: no member is left
    }
    deaths.push_back(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return deaths;
}

}  // namespace quorrin::test
