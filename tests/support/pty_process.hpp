// A program run on a pseudo-terminal, as a user at a terminal runs it: the
// child leads a session whose controlling terminal is the pty, so typing
// Ctrl-C (the byte 0x03) raises SIGINT in it the way a terminal does.
// Standard output and standard error can each go to the terminal or to a
// pipe of their own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::test {

struct PtyOptions {
  std::string program;
  std::vector<std::string> args;
  std::string dir;
  std::map<std::string, std::string> env;  // the whole environment
  bool out_to_pipe = false;  // standard output to a pipe instead of the terminal
  bool err_to_pipe = false;
  unsigned short columns = 100;
};

class PtyProcess {
 public:
  explicit PtyProcess(const PtyOptions& o) {
    struct winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = o.columns;
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (o.out_to_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (o.err_to_pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) return;

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> argv_s{o.program};
    argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto& [k, v] : o.env) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(o.out_to_pipe ? out_pipe[1] : slave, 1);
      ::dup2(o.err_to_pipe ? err_pipe[1] : slave, 2);
      if (slave > 2) ::close(slave);
      ::close(master_);
      if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) ::_exit(126);
      // A test runner may ignore SIGINT; a shell at a terminal would not.
      ::signal(SIGINT, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(slave);
    if (o.out_to_pipe) {
      ::close(out_pipe[1]);
      out_fd_ = out_pipe[0];
    }
    if (o.err_to_pipe) {
      ::close(err_pipe[1]);
      err_fd_ = err_pipe[0];
    }
  }

  ~PtyProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, out_fd_, err_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // Everything the terminal showed so far, and what the pipes carried.
  const std::string& screen() const { return screen_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Keys typed at the terminal.
  void type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }

  // Reads until the terminal shows `text` after `from` (a position in
  // screen()); false when the time runs out or the program is gone first.
  bool waitFor(std::string_view text, size_t from = 0, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (screen_.find(text, from) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return screen_.find(text, from) != std::string::npos;
    }
    return true;
  }

  // Reads everything until the program ends and returns its exit status
  // (128 + signal when a signal ended it); nullopt after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!pump(static_cast<int>(left.count())) && !reading()) break;
    }
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    status_ = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    return status_;
  }

 private:
  bool reading() const { return master_ >= 0 || out_fd_ >= 0 || err_fd_ >= 0; }

  // One round of reading; false once every stream has ended or nothing
  // came within the time.
  bool pump(int timeout_ms) {
    struct Source {
      int* fd;
      std::string* into;
    } sources[] = {{&master_, &screen_}, {&out_fd_, &out_}, {&err_fd_, &err_}};
    std::vector<pollfd> fds;
    std::vector<Source*> which;
    for (auto& s : sources) {
      if (*s.fd < 0) continue;
      fds.push_back(pollfd{*s.fd, POLLIN, 0});
      which.push_back(&s);
    }
    if (fds.empty()) return false;
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) return errno == EINTR;
    if (n == 0) return false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        which[i]->into->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The terminal reports EIO once the program has closed its side.
        ::close(*which[i]->fd);
        *which[i]->fd = -1;
      }
    }
    return true;
  }

  int master_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int pid_ = -1;
  std::optional<int> status_;
  std::string screen_, out_, err_;
};

}  // namespace quorrin::test
