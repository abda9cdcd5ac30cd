// Landlock rulesets through the raw system calls: Debian 12's glibc has no
// wrappers, and its kernel headers stop at ABI 2, so the newer rights are
// defined here.
#include "platform/sandbox.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "platform/sandbox_internal.hpp"
#include "util/errno_text.hpp"

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace quorrin::platform {

namespace {

#if defined(__linux__) && defined(SYS_landlock_create_ruleset)
constexpr bool kHaveLandlock = true;
#else
constexpr bool kHaveLandlock = false;
#endif

// Access rights (include/uapi/linux/landlock.h).
constexpr uint64_t kExecute = 1ULL << 0;
constexpr uint64_t kWriteFile = 1ULL << 1;
constexpr uint64_t kReadFile = 1ULL << 2;
constexpr uint64_t kReadDir = 1ULL << 3;
constexpr uint64_t kRemoveDir = 1ULL << 4;
constexpr uint64_t kRemoveFile = 1ULL << 5;
constexpr uint64_t kMakeChar = 1ULL << 6;
constexpr uint64_t kMakeDir = 1ULL << 7;
constexpr uint64_t kMakeReg = 1ULL << 8;
constexpr uint64_t kMakeSock = 1ULL << 9;
constexpr uint64_t kMakeFifo = 1ULL << 10;
constexpr uint64_t kMakeBlock = 1ULL << 11;
constexpr uint64_t kMakeSym = 1ULL << 12;
constexpr uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr uint64_t kTruncate = 1ULL << 14;  // ABI 3
constexpr uint64_t kIoctlDev = 1ULL << 15;  // ABI 5

constexpr uint32_t kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

// Only the first member: the kernel takes a shorter structure from an older
// caller, and network rules are not ours to set.
struct RulesetAttr {
  uint64_t handled_access_fs;
};

struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

// Every file-system right the ABI knows.
uint64_t handledFor(int abi) {
  uint64_t r = kExecute | kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir |
               kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;
  if (abi >= 2) r |= kRefer;
  if (abi >= 3) r |= kTruncate;
  if (abi >= 5) r |= kIoctlDev;
  return r;
}

constexpr uint64_t kReadAnywhere = kExecute | kReadFile | kReadDir;
// What a file (not a directory) can be granted.
constexpr uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
// Writing to a device file: no creating or removing beside it.
constexpr uint64_t kDeviceRights = kWriteFile | kReadFile | kTruncate | kIoctlDev;

// Device files programs write to whatever the project: the bit bucket,
// terminals (a program under test may open a pseudo-terminal pair) and
// the random sources.
const char* const kDevices[] = {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom",
                                "/dev/tty",  "/dev/ptmx", "/dev/pts"};

std::atomic<int> g_limit{-1};

int probeAbi() {
  if constexpr (!kHaveLandlock) {
    return 0;
  } else {
    long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return v > 0 ? static_cast<int>(v) : 0;
  }
}

int kernelAbi() {
  static const int abi = probeAbi();
  return abi;
}

int effectiveAbi() {
  int abi = kernelAbi();
  int limit = g_limit.load(std::memory_order_relaxed);
  return limit >= 0 && limit < abi ? limit : abi;
}

}  // namespace

SandboxInfo SandboxSupport() {
  SandboxInfo info;
  info.abi = effectiveAbi();
  if (info.abi > 0) info.mechanism = "Landlock";
  return info;
}

void LimitSandboxAbiForTesting(int abi) { g_limit.store(abi, std::memory_order_relaxed); }

namespace detail {

Result<int> MakeRuleset(const WriteConfinement& confinement) {
  if constexpr (!kHaveLandlock) {
    return -1;
  } else {
    const int abi = effectiveAbi();
    if (abi <= 0) return -1;
    const uint64_t handled = handledFor(abi);
    RulesetAttr attr{handled};
    long fd = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0U);
    if (fd < 0) return fail("sandbox: landlock_create_ruleset: " + errno_text(errno));
    int ruleset = static_cast<int>(fd);

    // Grants `rights` beneath `path`; a path that does not exist is left
    // out, as nothing there needs rights.
    auto grant = [&](const std::string& path, uint64_t rights) -> Status {
      int pfd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
      if (pfd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return fail(fmt::format("sandbox: open {}: {}", path, errno_text(errno)));
      }
      struct stat st {};
      uint64_t allowed = rights & handled;
      if (::fstat(pfd, &st) == 0 && !S_ISDIR(st.st_mode)) allowed &= kFileRights;
      PathBeneathAttr rule{allowed, pfd};
      long rc = ::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0U);
      int err = errno;
      ::close(pfd);
      if (rc != 0) return fail(fmt::format("sandbox: landlock_add_rule {}: {}", path, errno_text(err)));
      return {};
    };

    Status st = grant("/", kReadAnywhere);
    for (const char* dev : kDevices) {
      if (st) st = grant(dev, kDeviceRights);
    }
    for (const auto& root : confinement.writable) {
      if (!st) break;
      if (root.empty() || root[0] != '/') continue;
      st = grant(root, handled);
    }
    if (!st) {
      ::close(ruleset);
      return fail(st.error());
    }
    return ruleset;
  }
}

}  // namespace detail

}  // namespace quorrin::platform
