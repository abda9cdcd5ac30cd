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

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorrin::test {

// Call before starting the program whose grandchildren are to be checked.
inline bool adopt_orphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

// The number a command writes to the FIFO at `fifo` (a shell's `echo $$ >
// fifo`: its process group, as the tool runs it in a session of its own);
// 0 when nothing came within `timeout_ms`.
inline int read_number_from_fifo(const std::string& fifo, int timeout_ms) {
  int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct pollfd pfd{fd, POLLIN, 0};
  char buf[32] = {};
  int n = 0;
  if (::poll(&pfd, 1, timeout_ms) == 1 && ::read(fd, buf, sizeof buf - 1) > 0) n = std::atoi(buf);
  ::close(fd);
  return n;
}

// The members of group `pgid` still running (exited ones waiting to be
// reaped do not count), from /proc.
inline std::vector<int> running_members(int pgid) {
  std::vector<int> found;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return found;
  while (dirent* e = ::readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') found.push_back(pid);
  }
  ::closedir(d);
  return found;
}

// Waits (up to `limit`) until no member of group `pgid` is running, and
// returns those still running then.
inline std::vector<int> wait_group_gone(int pgid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<int> left = running_members(pgid);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = running_members(pgid);
  }
  return left;
}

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
