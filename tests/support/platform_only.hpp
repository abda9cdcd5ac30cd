// Marks the cases that only make sense on some systems: the test is
// skipped elsewhere with the reason, so the report says what did not run
// and why.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/os_info.hpp"

namespace quorrin::test {

inline bool OnWindows() { return std::string_view(platform::kOSName) == "windows"; }

// True when this Windows program runs under Wine rather than Windows (its
// ntdll exports wine_get_version); always false elsewhere.
bool UnderWine();

// Makes a FIFO at `path`; false where the system has none (Windows).
bool MakeFifo(const std::string& path);

// The folder of the running test program, where the helper programs of
// its folder are built.
std::string ThisProgramDir();

// True once the process with this id has ended (and, on POSIX, has been
// reaped: no zombie is left behind).
bool ProcessGone(int pid);

}  // namespace quorrin::test

// Skips the rest of the test unless it runs on Windows (or elsewhere).
#define QUORRIN_WINDOWS_ONLY(reason) \
  if (!::quorrin::test::OnWindows()) GTEST_SKIP() << "Windows only: " << reason
#define QUORRIN_POSIX_ONLY(reason) \
  if (::quorrin::test::OnWindows()) GTEST_SKIP() << "POSIX only: " << reason
// Skips the rest of the test on Windows for a case that holds there too but
// whose expectations are still written for POSIX (paths with '/', XDG
// folders): a port left to do, listed as such in the test report.
#define QUORRIN_NOT_YET_ON_WINDOWS(reason) \
  if (::quorrin::test::OnWindows()) GTEST_SKIP() << "not yet ported to Windows: " << reason
// Skips the rest of the test under Wine, where the behaviour checked is
// Windows' own and Wine's differs.
#define QUORRIN_NOT_UNDER_WINE(reason) \
  if (::quorrin::test::UnderWine()) GTEST_SKIP() << "not under Wine: " << reason
