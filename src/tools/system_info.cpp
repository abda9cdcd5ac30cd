/*
 * Answers the system_info tool with the build target's operating system and architecture, fixed at
 * compile time by preprocessor checks, as one line such as "OS=linux ARCH=amd64".
 */
#include "tools/builtins.hpp"

namespace quorrin::tools {

namespace {

// Operating-system and architecture names as the model knows them from
// common toolchains (linux/amd64, windows/arm64, ...).
constexpr const char* kOS =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#elif defined(__linux__)
    "linux";
#elif defined(__FreeBSD__)
    "freebsd";
#else
    "unknown";
#endif

// The checks run in order and the first match wins; only 64-bit RISC-V and little-endian 64-bit
// PowerPC are named, other variants of those families read "unknown".
constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    "386";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    "ppc64le";
#elif defined(__s390x__)
    "s390x";
#else
    "unknown";
#endif

}  // namespace

Tool MakeSystemInfoTool() {
  Tool t;
  t.Name = "system_info";
  t.Description = "Return OS and architecture info.";
  t.Schema = Json();  // no input
  // The argument text is ignored, so any input gives the same answer.
  t.Run = [](const ContextPtr&, const std::string&) {
    return ToolResult::ok(std::string("OS=") + kOS + " ARCH=" + kArch);
  };
  return t;
}

}  // namespace quorrin::tools
