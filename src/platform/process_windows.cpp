// Windows child processes: CreateProcessW with pipes, no console window,
// and a Job object per child.
//
// The job is what a process group is on POSIX: everything the child starts
// joins it, Kill ends the whole tree at once (TerminateJobObject), and the
// job is set to kill on close, so when this process ends, however it ends,
// its handles close and no child outlives it. The child is created
// suspended and resumed only once it is in its job, so nothing it starts
// can escape.
//
// Our ends of the pipes are named pipes opened for overlapped I/O, so a
// blocked Read waits on the pipe and on the StopReading event at once.
// Only the child's three standard handles are inherited (an explicit
// handle list), so no pipe of one child leaks into another.
#include "platform/process.hpp"
#include "platform/process_internal.hpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "util/paths.hpp"
#include "util/strings.hpp"
#include "util/windows_text.hpp"

namespace quorrin::platform {

namespace {

// Exit code given to a job we end: reported as "signal: killed", as a
// killed group is on POSIX.
constexpr UINT kKilledCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT
constexpr int kSigKill = 9;

struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& o) noexcept : h(o.h) { o.h = nullptr; }
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    reset();
    h = o.h;
    o.h = nullptr;
    return *this;
  }
  ~OwnedHandle() { reset(); }
  void reset() {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

Error sys_fail(const std::string& what, DWORD err) { return Error(what + ": " + windows::error_text(err)); }

// A pipe whose read end (ours) is overlapped and whose write end (the
// child's) is inheritable; or the reverse for stdin.
bool make_pipe(bool child_reads, OwnedHandle& ours, OwnedHandle& theirs) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = windows::widen(
      fmt::format("\\\\.\\pipe\\quorrin-{}-{}", ::GetCurrentProcessId(), counter.fetch_add(1)));
  DWORD our_dir = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  HANDLE server = ::CreateNamedPipeW(name.c_str(), our_dir | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0,
                                     nullptr);
  if (server == INVALID_HANDLE_VALUE) return false;
  ours = OwnedHandle(server);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE client = ::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    ours.reset();
    return false;
  }
  theirs = OwnedHandle(client);
  return true;
}

OwnedHandle open_null() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return OwnedHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr));
}

bool has_separator(const std::string& s) { return s.find_first_of("/\\") != std::string::npos; }

bool ends_with_ci(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::towlower(s[s.size() - suffix.size() + i]) != std::towlower(suffix[i])) return false;
  }
  return true;
}

bool is_file(const std::string& path) {
  DWORD a = ::GetFileAttributesW(windows::long_path(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The extensions a bare command may leave out, from PATHEXT.
std::vector<std::string> path_extensions() {
  const char* env = std::getenv("PATHEXT");
  std::string pe = env != nullptr && *env ? env : ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> out;
  for (auto& e : split(pe, ";")) {
    if (!e.empty()) out.push_back(e);
  }
  return out;
}

// `base` as an executable file: as given when it has one of the
// extensions, else with each extension in turn.
std::optional<std::string> find_executable(const std::string& base) {
  auto exts = path_extensions();
  for (const auto& e : exts) {
    if (ends_with_ci(base, e) && is_file(base)) return base;
  }
  for (const auto& e : exts) {
    if (is_file(base + e)) return base + e;
  }
  return std::nullopt;
}

// One argument quoted for the C runtime's command-line parser: backslashes
// are literal unless they precede a quote, where they are doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

// A batch file runs through the command interpreter, whose own parser
// reads the line before the script sees its arguments: every argument that
// holds anything the interpreter treats specially is quoted (inside quotes
// '&', '|', '<', '>', '^' and the brackets are plain text), a quote is
// doubled, and '%' becomes "%%cd:~,%", which the interpreter expands to a
// lone '%' instead of a variable. A line break cannot be passed at all.
bool append_for_cmd(std::wstring& line, const std::wstring& arg) {
  if (arg.find_first_of(L"\r\n") != std::wstring::npos) return false;
  bool quote = arg.empty() || arg.find_first_of(L" \t&()[]{}^=;!'+,`~%|<>\"") != std::wstring::npos;
  if (!quote) {
    line += arg;
    return true;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      line += c;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes, L'\\');  // so a program the script hands it to reads them as written
      line += L"\"\"";
    } else if (c == L'%') {
      line += L"%%cd:~,%";
    } else {
      line += c;
    }
    backslashes = 0;
  }
  line.append(backslashes, L'\\');  // the closing quote stays a quote
  line += L'"';
  return true;
}

// The command line of the child; nullopt for an argument a batch file
// cannot be given.
std::optional<std::wstring> command_line(const std::string& path, const std::vector<std::string>& args, bool batch,
                                        bool verbatim_last) {
  std::wstring line;
  if (batch) {
    // cmd.exe /s /c ""script" args": /s strips the outer quotes only.
    // Command extensions on, delayed expansion ('!') off, whatever the
    // user's registry says.
    line = L"cmd.exe /d /e:ON /v:OFF /s /c \"";
    std::wstring script = windows::widen(path);
    for (auto& c : script) {
      if (c == L'/') c = L'\\';
    }
    if (!append_for_cmd(line, script)) return std::nullopt;
    for (const auto& a : args) {
      line += L' ';
      if (!append_for_cmd(line, windows::widen(a))) return std::nullopt;
    }
    line += L'"';
    return line;
  }
  append_quoted(line, windows::widen(path));
  for (size_t i = 0; i < args.size(); ++i) {
    line += L' ';
    if (verbatim_last && i + 1 == args.size()) {
      line += windows::widen(args[i]);
    } else {
      append_quoted(line, windows::widen(args[i]));
    }
  }
  return line;
}

bool same_name_ci(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// The inherited environment with the extras set, as a Unicode block.
// Windows names are compared without regard to case.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> vars;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) vars.emplace_back(p);
    ::FreeEnvironmentStringsW(env);
  }
  std::wstring block;
  for (const auto& v : vars) {
    // "=C:=C:\dir" entries keep the per-drive directories: their name
    // starts after the first character.
    size_t eq = v.find(L'=', 1);
    std::wstring_view name = std::wstring_view(v).substr(0, eq);
    bool replaced = false;
    for (const auto& [k, val] : extra) {
      if (same_name_ci(name, windows::widen(k))) replaced = true;
    }
    if (replaced) continue;
    block += v;
    block += L'\0';
  }
  for (const auto& [k, v] : extra) {
    block += windows::widen(k + "=" + v);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

std::string ExitStatus::String() const {
  if (signal == kSigKill) return "signal: killed";
  if (signal != 0) return fmt::format("signal: signal {}", signal);
  return fmt::format("exit status {}", code);
}

// What a cancellation callback may outlive the Process with.
struct Group {
  std::mutex mu;
  OwnedHandle job;
  OwnedHandle process;
  DWORD pid = 0;
  bool reaped = false;
  bool killed = false;         // by us: Kill, Terminate, a cancelled Wait, the way out
  bool killed_by_ctx = false;

  Status kill() {
    std::lock_guard<std::mutex> lock(mu);
    if (reaped || !job) return {};
    killed = true;
    if (!::TerminateJobObject(job.h, kKilledCode)) {
      DWORD err = ::GetLastError();
      if (err != ERROR_ACCESS_DENIED) return fail(sys_fail(fmt::format("kill process tree {}", pid), err));
    }
    return {};
  }
};

using Registry = internal::ChildRegistry<Group>;

struct Process::Impl {
  std::shared_ptr<Group> group = std::make_shared<Group>();
  uint64_t registry_id = 0;
  std::mutex stdin_mu;
  OwnedHandle stdin_w;
  OwnedHandle out_r;
  OwnedHandle err_r;
  OwnedHandle wake{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

  std::mutex wait_mu;
  std::mutex status_mu;
  std::optional<ExitStatus> status;

  std::string line_buf[2];

  HANDLE handle_of(Stream s) const { return s == Stream::Stdout ? out_r.h : err_r.h; }

  std::optional<ExitStatus> cached() {
    std::lock_guard<std::mutex> lock(status_mu);
    return status;
  }
  ExitStatus store_exit() {
    DWORD code = 0;
    ::GetExitCodeProcess(group->process.h, &code);
    ExitStatus st;
    std::lock_guard<std::mutex> glock(group->mu);
    if (group->killed && code == kKilledCode) {
      st.code = -1;
      st.signal = kSigKill;
    } else {
      st.code = static_cast<int>(code);
    }
    std::lock_guard<std::mutex> lock(status_mu);
    status = st;
    return st;
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  if (!impl_) return;
  auto& g = *impl_->group;
  if (!impl_->cached()) (void)g.kill();
  impl_->stdin_w.reset();
  impl_->out_r.reset();
  impl_->err_r.reset();
  {
    std::lock_guard<std::mutex> lock(g.mu);
    if (!g.reaped && g.process) ::WaitForSingleObject(g.process.h, INFINITE);
    g.reaped = true;
  }
  Registry::get().remove(impl_->registry_id);
}

int Process::pid() const { return static_cast<int>(impl_->group->pid); }

Result<std::unique_ptr<Process>> Process::Start(const ProcessOptions& opts) {
  if (opts.program.empty()) return fail("exec: no command");
  std::string path;
  if (has_separator(opts.program)) {
    auto found = find_executable(opts.program);
    path = found ? *found : opts.program;
  } else {
    TRY_ASSIGN(path, LookPath(opts.program));
  }
  std::wstring wdir;
  if (!opts.dir.empty()) {
    DWORD a = ::GetFileAttributesW(windows::long_path(opts.dir).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return fail(sys_fail("chdir " + opts.dir, ::GetLastError()));
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return fail(sys_fail("chdir " + opts.dir, ERROR_DIRECTORY));
    wdir = windows::widen(opts.dir);
    for (auto& c : wdir) {
      if (c == L'/') c = L'\\';
    }
  }

  auto impl = std::make_unique<Impl>();
  OwnedHandle child_in, child_out, child_err, null_h;
  if (opts.stdin_mode == StdinMode::Null || opts.output != OutputMode::Separate) {
    null_h = open_null();
    if (!null_h) return fail(sys_fail("open NUL", ::GetLastError()));
  }
  if (opts.stdin_mode == StdinMode::Pipe && !make_pipe(true, impl->stdin_w, child_in)) {
    return fail(sys_fail("pipe", ::GetLastError()));
  }
  if (opts.output != OutputMode::Null && !make_pipe(false, impl->out_r, child_out)) {
    return fail(sys_fail("pipe", ::GetLastError()));
  }
  if (opts.output == OutputMode::Separate && !make_pipe(false, impl->err_r, child_err)) {
    return fail(sys_fail("pipe", ::GetLastError()));
  }
  HANDLE h_in = opts.stdin_mode == StdinMode::Pipe ? child_in.h : null_h.h;
  HANDLE h_out = opts.output == OutputMode::Null ? null_h.h : child_out.h;
  HANDLE h_err = opts.output == OutputMode::Separate ? child_err.h
                 : opts.output == OutputMode::Merged ? child_out.h
                                                     : null_h.h;

  // Only these handles are inherited.
  HANDLE inherit[3];
  DWORD n_inherit = 0;
  for (HANDLE h : {h_in, h_out, h_err}) {
    bool seen = false;
    for (DWORD i = 0; i < n_inherit; ++i) seen = seen || inherit[i] == h;
    if (!seen) inherit[n_inherit++] = h;
  }
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
    return fail(sys_fail("process attributes", ::GetLastError()));
  }
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, n_inherit * sizeof(HANDLE),
                              nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = h_in;
  si.StartupInfo.hStdOutput = h_out;
  si.StartupInfo.hStdError = h_err;
  si.lpAttributeList = attrs;

  bool batch = ends_with_ci(path, ".bat") || ends_with_ci(path, ".cmd");
  auto made_line = command_line(path, opts.args, batch, opts.verbatim_last_arg);
  if (!made_line) return fail(fmt::format("fork/exec {}: a batch file's argument cannot hold a line break", path));
  std::wstring line = std::move(*made_line);
  std::wstring app;
  if (!batch) {
    app = windows::widen(path);
    for (auto& c : app) {
      if (c == L'/') c = L'\\';
    }
  }
  std::wstring env = environment_block(opts.extra_env);

  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(sys_fail("job object", ::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  PROCESS_INFORMATION pi{};
  DWORD err = 0;
  const bool open = Registry::get().startAndEnter(impl->group, &impl->registry_id, [&] {
    if (!::CreateProcessW(app.empty() ? nullptr : app.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                              EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP,
                          env.data(), wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi)) {
      err = ::GetLastError();
      return false;
    }
    if (!::AssignProcessToJobObject(job.h, pi.hProcess)) {
      // Without its job the tree could not be ended: do not let it run.
      err = ::GetLastError();
      ::TerminateProcess(pi.hProcess, 1);
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
      return false;
    }
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);
    impl->group->job = std::move(job);
    impl->group->process = OwnedHandle(pi.hProcess);
    impl->group->pid = pi.dwProcessId;
    return true;
  });
  if (!open) return fail(fmt::format("fork/exec {}: the program is ending", path));
  if (err != 0) return fail(sys_fail("fork/exec " + path, err));
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

namespace {

// One overlapped transfer on our end of a pipe, waiting also on `wake`
// when given. Returns the bytes moved; 0 with ok at end of file or on wake.
Result<size_t> transfer(HANDLE pipe, HANDLE wake, bool write, void* buf, size_t n) {
  OVERLAPPED ov{};
  OwnedHandle ev(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ov.hEvent = ev.h;
  DWORD got = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 20));
  BOOL ok = write ? ::WriteFile(pipe, buf, chunk, &got, &ov) : ::ReadFile(pipe, buf, chunk, &got, &ov);
  if (!ok) {
    DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED) {
      if (write) return fail("write to child stdin: broken pipe");
      return size_t{0};
    }
    if (err != ERROR_IO_PENDING) {
      return fail(std::string(write ? "write to child stdin: " : "read from child: ") + windows::error_text(err));
    }
    HANDLE waits[2] = {ev.h, wake};
    DWORD which = ::WaitForMultipleObjects(wake != nullptr ? 2 : 1, waits, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0 + 1) {
      ::CancelIoEx(pipe, &ov);
      ::GetOverlappedResult(pipe, &ov, &got, TRUE);
      return size_t{0};
    }
    if (!::GetOverlappedResult(pipe, &ov, &got, TRUE)) {
      err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) {
        if (write) return fail("write to child stdin: broken pipe");
        return size_t{0};
      }
      return fail(std::string(write ? "write to child stdin: " : "read from child: ") + windows::error_text(err));
    }
  }
  return static_cast<size_t>(got);
}

}  // namespace

Status Process::WriteStdin(std::string_view data) {
  std::lock_guard<std::mutex> lock(impl_->stdin_mu);
  if (!impl_->stdin_w) return fail("write to child stdin: pipe not open");
  size_t off = 0;
  while (off < data.size()) {
    TRY_ASSIGN(size_t n, transfer(impl_->stdin_w.h, nullptr, true, const_cast<char*>(data.data() + off),
                                  data.size() - off));
    off += n;
  }
  return {};
}

void Process::CloseStdin() {
  std::lock_guard<std::mutex> lock(impl_->stdin_mu);
  impl_->stdin_w.reset();
}

Result<size_t> Process::Read(Stream s, char* buf, size_t n) {
  HANDLE h = impl_->handle_of(s);
  if (h == nullptr || n == 0) return size_t{0};
  if (::WaitForSingleObject(impl_->wake.h, 0) == WAIT_OBJECT_0) return size_t{0};
  for (;;) {
    TRY_ASSIGN(size_t got, transfer(h, impl_->wake.h, false, buf, n));
    if (got > 0 || ::WaitForSingleObject(impl_->wake.h, 0) == WAIT_OBJECT_0) return got;
    // A zero-byte message is no end of file on a pipe; a broken pipe is,
    // and transfer returned 0 for it: tell the two apart.
    DWORD avail = 0;
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return size_t{0};
  }
}

Result<std::optional<std::string>> Process::ReadLine(Stream s) {
  return internal::readLine(*this, s, impl_->line_buf[s == Stream::Stdout ? 0 : 1]);
}

void Process::StopReading() { ::SetEvent(impl_->wake.h); }

std::optional<ExitStatus> Process::TryWait() {
  if (auto st = impl_->cached()) return st;
  if (::WaitForSingleObject(impl_->group->process.h, 0) != WAIT_OBJECT_0) return std::nullopt;
  return impl_->store_exit();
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
      (void)group->kill();
    });
  }
  if (::WaitForSingleObject(group->process.h, INFINITE) != WAIT_OBJECT_0) {
    return fail(sys_fail("wait", ::GetLastError()));
  }
  ExitStatus st = impl_->store_exit();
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

Status Process::Kill() { return impl_->group->kill(); }

// Windows has no polite request a console-less child is sure to see: the
// tree is ended as by Kill.
Status Process::Terminate() { return impl_->group->kill(); }

void KillAllChildren() noexcept {
  Registry::get().closeAndKill([](Group& group) { (void)group.kill(); });
}

Result<std::string> LookPath(const std::string& name) {
  auto not_found = [&] { return fail(fmt::format("exec: \"{}\": executable file not found in %PATH%", name)); };
  if (name.empty()) return not_found();
  if (has_separator(name)) {
    if (auto found = find_executable(name)) return *found;
    return fail(fmt::format("exec: \"{}\": {}", name, windows::error_text(ERROR_FILE_NOT_FOUND)));
  }
  const char* env = std::getenv("PATH");
  std::string path_env = env != nullptr ? env : "";
  for (auto dir : split(path_env, ";")) {
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    // Relative entries would make the result depend on the working
    // directory; they are skipped.
    if (dir.empty() || !paths::is_abs(dir)) continue;
    for (auto& c : dir) {
      if (c == '\\') c = '/';
    }
    if (auto found = find_executable(paths::join(dir, name))) return *found;
  }
  return not_found();
}

}  // namespace quorrin::platform
