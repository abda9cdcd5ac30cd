// POSIX child processes via posix_spawn.
//
// posix_spawn (glibc: clone with CLONE_VFORK) reports exec and chdir
// failures synchronously and runs no code of ours in the child, so there is
// nothing async-signal-unsafe between fork and exec. A confined child needs
// two system calls of ours between fork and exec (the sandbox ruleset), so
// it is started the same way by hand: clone with CLONE_VM | CLONE_VFORK on
// a stack of its own, raw system calls only in the child, the failure
// reported through the shared memory. The child gets its own
// session and process group (POSIX_SPAWN_SETSID), default signal dispositions and an
// empty signal mask whatever this process uses, and every fd from 3 up is
// closed in it.
//
// The exited leader is left a zombie (waitid with WNOWAIT) until the Process
// is destroyed: its pid then stays reserved, so signalling the group by
// -pid after the leader exited can never hit an unrelated process.
#include "platform/process.hpp"
#include "platform/process_internal.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/sandbox_internal.hpp"
#include "util/errno_text.hpp"
#include "util/strings.hpp"

extern char** environ;

namespace quorrin::platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Moves fd to a number >= 3 (still close-on-exec), so that dup2 onto 0..2
// in the child always clears close-on-exec on a distinct descriptor.
int raise_fd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int nfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return nfd;
}

bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = raise_fd(fds[0]);
  fds[1] = raise_fd(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    close_fd(fds[0]);
    close_fd(fds[1]);
    return false;
  }
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGABRT: return "aborted";
    case SIGFPE: return "floating point exception";
    case SIGILL: return "illegal instruction";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGUSR1: return "user defined signal 1";
    case SIGUSR2: return "user defined signal 2";
    default: return fmt::format("signal {}", sig);
  }
}

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus st;
  if (info.si_code == CLD_EXITED) {
    st.code = info.si_status;
  } else {
    st.code = -1;
    st.signal = info.si_status;
  }
  return st;
}

// Blocks SIGPIPE on this thread for the lifetime of the guard, and swallows
// a SIGPIPE raised by our own write, so a child that closed its stdin cannot
// kill this process.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
  }
  void consume() {
    if (was_pending_) return;
    struct timespec zero {};
    while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t pipe_set_;
  sigset_t old_;
  bool was_pending_ = false;
};


// ---- Confined start ---------------------------------------------------------

// What the confined child does, prepared in the parent: the child only
// reads it and reports where it failed.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int fds[3] = {-1, -1, -1};
  const char* dir = nullptr;  // nullptr: stay
  int ruleset = -1;
  int max_fd = 1024;  // for closing without close_range
  volatile int stage = 0;
  volatile int err = 0;
};

enum ChildStage { kSetsid = 1, kDup, kChdir, kNoNewPrivs, kRestrict, kExec };

// The child of clone(CLONE_VM | CLONE_VFORK): it shares our memory while
// this thread waits, so it makes raw system calls only (no allocation, no
// locks, nothing a sanitizer intercepts) and never returns into our code.
__attribute__((no_sanitize("address", "thread", "undefined"))) int confinedChild(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  // Our handlers must never run here; exec resets them anyway, and ignored
  // signals go back to their defaults as for every other child.
  unsigned long dfl[4] = {0, 0, 0, 0};  // SIG_DFL, no flags, empty mask
  for (long sig = 1; sig < 65; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::syscall(SYS_rt_sigaction, sig, dfl, nullptr, 8);
  }
  int stage = kSetsid;
  if (::syscall(SYS_setsid) < 0) goto failed;
  stage = kDup;
  for (long i = 0; i < 3; ++i) {
    if (::syscall(SYS_dup3, plan->fds[i], i, 0) < 0) goto failed;
  }
  stage = kChdir;
  if (plan->dir != nullptr && ::syscall(SYS_chdir, plan->dir) < 0) goto failed;
  stage = kNoNewPrivs;
  if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) < 0) goto failed;
  stage = kRestrict;
  if (::syscall(SYS_landlock_restrict_self, plan->ruleset, 0) < 0) goto failed;
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) < 0) {
    for (long fd = 3; fd < plan->max_fd; ++fd) ::syscall(SYS_close, fd);
  }
  {
    unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
  }
  stage = kExec;
  ::syscall(SYS_execve, plan->path, plan->argv, plan->envp);
failed:
  plan->err = errno;
  plan->stage = stage;
  ::syscall(SYS_exit_group, 127);
  return 127;
}

// Starts the plan; the child's pid, or the error with its errno.
Result<pid_t> cloneConfined(ChildPlan& plan, const std::string& path) {
  constexpr size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail(fmt::format("fork/exec {}: {}", path, errno_text(errno)));
  // No signal may reach the child before it has reset the handlers.
  unsigned long all = ~0UL, old = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, 8);
  pid_t pid = ::clone(confinedChild, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int clone_err = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, 8);
  ::munmap(stack, kStack);
  if (pid < 0) return fail(fmt::format("fork/exec {}: {}", path, errno_text(clone_err)));
  if (plan.stage == 0) return pid;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  std::string why = errno_text(plan.err);
  switch (plan.stage) {
    case kChdir: return fail(fmt::format("chdir {}: {}", plan.dir, why));
    case kNoNewPrivs: return fail("sandbox: no_new_privs: " + why);
    case kRestrict: return fail("sandbox: landlock_restrict_self: " + why);
    case kExec: return fail(fmt::format("fork/exec {}: {}", path, why));
    default: return fail(fmt::format("fork/exec {}: {}", path, why));
  }
}

int maxFd() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 65536) return 65536;
  return static_cast<int>(rl.rlim_cur);
}

}  // namespace

std::string ExitStatus::String() const {
  if (signal != 0) return "signal: " + signal_name(signal);
  return fmt::format("exit status {}", code);
}

// What a cancellation callback may outlive the Process with.
struct Group {
  std::mutex mu;
  pid_t pid = -1;
  bool reaped = false;
  bool killed_by_ctx = false;

  Status signal_group(int sig) {
    std::lock_guard<std::mutex> lock(mu);
    if (reaped || pid <= 0) return {};
    if (::kill(-pid, sig) != 0 && errno != ESRCH) {
      return fail(fmt::format("kill process group {}: {}", pid, errno_text(errno)));
    }
    return {};
  }
};

using Registry = internal::ChildRegistry<Group>;

struct Process::Impl {
  std::shared_ptr<Group> group = std::make_shared<Group>();
  uint64_t registry_id = 0;
  std::mutex stdin_mu;
  int stdin_w = -1;
  int out_r = -1;
  int err_r = -1;
  int wake[2] = {-1, -1};

  std::mutex wait_mu;
  std::mutex status_mu;
  std::optional<ExitStatus> status;

  std::string line_buf[2];

  ~Impl() {
    close_fd(stdin_w);
    close_fd(out_r);
    close_fd(err_r);
    close_fd(wake[0]);
    close_fd(wake[1]);
  }

  int fd_of(Stream s) const { return s == Stream::Stdout ? out_r : err_r; }

  std::optional<ExitStatus> cached() {
    std::lock_guard<std::mutex> lock(status_mu);
    return status;
  }
  void store(const ExitStatus& st) {
    std::lock_guard<std::mutex> lock(status_mu);
    status = st;
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  if (!impl_) return;
  auto& g = *impl_->group;
  if (!impl_->cached()) {
    // Never seen to exit: end the whole group before reaping.
    (void)g.signal_group(SIGKILL);
  }
  // Closing our pipe ends first lets a child blocked on a full pipe die.
  close_fd(impl_->stdin_w);
  close_fd(impl_->out_r);
  close_fd(impl_->err_r);
  {
    std::lock_guard<std::mutex> lock(g.mu);
    if (!g.reaped && g.pid > 0) {
      int st = 0;
      while (::waitpid(g.pid, &st, 0) < 0 && errno == EINTR) {
      }
      g.reaped = true;
    }
  }
  Registry::get().remove(impl_->registry_id);
}

int Process::pid() const { return impl_->group->pid; }

Result<std::unique_ptr<Process>> Process::Start(const ProcessOptions& opts) {
  if (opts.program.empty()) return fail("exec: no command");
  std::string path;
  if (opts.program.find('/') != std::string::npos) {
    path = opts.program;
  } else {
    TRY_ASSIGN(path, LookPath(opts.program));
  }
  if (!opts.dir.empty()) {
    struct stat st {};
    if (::stat(opts.dir.c_str(), &st) != 0) {
      return fail(fmt::format("chdir {}: {}", opts.dir, errno_text(errno)));
    }
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("chdir {}: {}", opts.dir, errno_text(ENOTDIR)));
  }

  auto impl = std::make_unique<Impl>();
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int null_fd = -1;
  auto cleanup = [&] {
    close_fd(in_pipe[0]);
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[0]);
    close_fd(err_pipe[1]);
    close_fd(null_fd);
  };
  auto sys_fail = [&](const char* what) {
    int err = errno;
    cleanup();
    return fail(fmt::format("{}: {}", what, errno_text(err)));
  };

  null_fd = raise_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd < 0) return sys_fail("open /dev/null");
  if (!make_pipe(impl->wake)) return sys_fail("pipe");
  if (opts.stdin_mode == StdinMode::Pipe && !make_pipe(in_pipe)) return sys_fail("pipe");
  if (opts.output != OutputMode::Null && !make_pipe(out_pipe)) return sys_fail("pipe");
  if (opts.output == OutputMode::Separate && !make_pipe(err_pipe)) return sys_fail("pipe");

  int child_in = opts.stdin_mode == StdinMode::Pipe ? in_pipe[0] : null_fd;
  int child_out = opts.output == OutputMode::Null ? null_fd : out_pipe[1];
  int child_err = opts.output == OutputMode::Separate ? err_pipe[1]
                  : opts.output == OutputMode::Merged ? out_pipe[1]
                                                      : null_fd;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, child_in, 0);
  posix_spawn_file_actions_adddup2(&fa, child_out, 1);
  posix_spawn_file_actions_adddup2(&fa, child_err, 2);
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own also makes the child a process-group leader, and
  // leaves it without a controlling terminal: a program that opens /dev/tty
  // for a password fails at once instead of stopping forever on SIGTTIN as
  // a background group of our terminal would.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> argv_s;
  argv_s.reserve(opts.args.size() + 1);
  argv_s.push_back(opts.program);
  for (const auto& a : opts.args) argv_s.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string_view name = kv.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : opts.extra_env) {
      if (name == k) replaced = true;
    }
    if (!replaced && !internal::keptFromChildren(name)) env_s.emplace_back(kv);
  }
  for (const auto& [k, v] : opts.extra_env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int ruleset = -1;
  if (opts.confine) {
    auto made = detail::MakeRuleset(*opts.confine);
    if (!made) {
      posix_spawn_file_actions_destroy(&fa);
      posix_spawnattr_destroy(&attr);
      cleanup();
      return fail(made.error());
    }
    ruleset = *made;  // -1: the system has no sandbox, the child runs as any other
  }
  ChildPlan plan;
  if (ruleset >= 0) {
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.fds[0] = child_in;
    plan.fds[1] = child_out;
    plan.fds[2] = child_err;
    plan.dir = opts.dir.empty() ? nullptr : opts.dir.c_str();
    plan.ruleset = ruleset;
    plan.max_fd = maxFd();
  }

  pid_t pid = -1;
  int rc = ECANCELED;
  std::optional<Error> confined_err;
  // A closed registry leaves rc at ECANCELED: the program is ending.
  Registry::get().startAndEnter(impl->group, &impl->registry_id, [&] {
    if (ruleset >= 0) {
      auto started = cloneConfined(plan, path);
      if (started) {
        pid = *started;
        rc = 0;
      } else {
        confined_err = started.error();
      }
    } else {
      rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
    }
    if (rc == 0) impl->group->pid = pid;
    return rc == 0;
  });
  if (ruleset >= 0) ::close(ruleset);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (confined_err) {
    cleanup();
    return fail(*confined_err);
  }
  if (rc != 0) {
    cleanup();
    if (rc == ECANCELED) return fail(fmt::format("fork/exec {}: the program is ending", path));
    return fail(fmt::format("fork/exec {}: {}", path, errno_text(rc)));
  }

  impl->stdin_w = in_pipe[1];
  in_pipe[1] = -1;
  impl->out_r = out_pipe[0];
  out_pipe[0] = -1;
  impl->err_r = err_pipe[0];
  err_pipe[0] = -1;
  cleanup();  // the child's ends and /dev/null
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Status Process::WriteStdin(std::string_view data) {
  std::lock_guard<std::mutex> lock(impl_->stdin_mu);
  if (impl_->stdin_w < 0) return fail("write to child stdin: pipe not open");
  SigpipeGuard guard;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(impl_->stdin_w, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (err == EPIPE) guard.consume();
      return fail("write to child stdin: " + errno_text(err));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

void Process::CloseStdin() {
  std::lock_guard<std::mutex> lock(impl_->stdin_mu);
  close_fd(impl_->stdin_w);
}

Result<size_t> Process::Read(Stream s, char* buf, size_t n) {
  int fd = impl_->fd_of(s);
  if (fd < 0 || n == 0) return size_t{0};
  for (;;) {
    struct pollfd pfd[2] = {{fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
    int rc = ::poll(pfd, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fail("poll: " + errno_text(errno));
    }
    if (pfd[1].revents != 0) return size_t{0};
    ssize_t got = ::read(fd, buf, n);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail("read from child: " + errno_text(errno));
    }
    return static_cast<size_t>(got);
  }
}

Result<std::optional<std::string>> Process::ReadLine(Stream s) {
  return internal::readLine(*this, s, impl_->line_buf[s == Stream::Stdout ? 0 : 1]);
}

void Process::StopReading() {
  char b = 1;
  ssize_t n;
  do {
    n = ::write(impl_->wake[1], &b, 1);
  } while (n < 0 && errno == EINTR);
}

std::optional<ExitStatus> Process::TryWait() {
  if (auto st = impl_->cached()) return st;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(impl_->group->pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 || info.si_pid == 0) return std::nullopt;
  ExitStatus st = status_from(info);
  impl_->store(st);
  return st;
}

Result<ExitStatus> Process::Wait(const ContextPtr& ctx) {
  std::lock_guard<std::mutex> wait_lock(impl_->wait_mu);
  if (auto st = impl_->cached()) return *st;
  std::shared_ptr<Group> group = impl_->group;
  std::optional<ContextCallback> on_cancel;
  if (ctx) {
    on_cancel.emplace(ctx, [group] {
      {
        std::lock_guard<std::mutex> lock(group->mu);
        group->killed_by_ctx = true;
      }
      (void)group->signal_group(SIGKILL);
    });
  }
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(group->pid), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail("wait: " + errno_text(errno));
  ExitStatus st = status_from(info);
  impl_->store(st);
  bool killed;
  {
    std::lock_guard<std::mutex> lock(group->mu);
    killed = group->killed_by_ctx;
  }
  if (killed && ctx) {
    if (auto e = ctx->err()) return fail(*e);
    return fail(ErrCanceled);
  }
  return st;
}

Status Process::Kill() { return impl_->group->signal_group(SIGKILL); }

Status Process::Terminate() { return impl_->group->signal_group(SIGTERM); }

void KillAllChildren() noexcept {
  Registry::get().closeAndKill([](Group& group) { (void)group.signal_group(SIGKILL); });
}

Result<std::string> LookPath(const std::string& name) {
  auto not_found = [&] {
    return fail(fmt::format("exec: \"{}\": executable file not found in $PATH", name));
  };
  if (name.empty()) return not_found();
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    struct stat st {};
    int err = ::stat(name.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return fail(fmt::format("exec: \"{}\": {}", name, errno_text(err)));
  }
  const char* env = std::getenv("PATH");
  std::string path_env = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  for (const auto& dir : split(path_env, ":")) {
    // Relative entries (and the empty entry, meaning ".") would make the
    // result depend on the working directory; they are skipped.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
  }
  return not_found();
}

}  // namespace quorrin::platform
