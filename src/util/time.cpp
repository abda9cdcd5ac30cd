/*
 * Converts between system_clock time points and RFC 3339 text. rfc3339_nano splits a time into
 * whole seconds and a nonnegative nanosecond part, formats the civil UTC date and time, and
 * appends only the significant fraction digits. parse_rfc3339 reads the six date and time fields
 * with sscanf, collects up to nine fraction digits by hand, and applies a Z or ±hh:mm offset. It
 * then rebuilds the instant from chrono calendar types.
 */
#include "util/time.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

namespace quorrin {

std::string rfc3339_nano(SystemTime t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // Integer division truncates toward zero, so a time before the epoch is moved to the floor: -1
  // ns becomes secs -1 and frac 999999999, which keeps the fraction nonnegative for printing.
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  // Civil time from the calendar of <chrono>: the same on every system
  // (the C library's gmtime_r and timegm are not everywhere).
  sys_seconds whole{seconds(secs)};
  // floor rather than a cast, so a time before the epoch falls on the earlier day and whole - day
  // stays within one day, never negative, giving non-negative clock fields.
  auto day = floor<days>(whole);
  year_month_day ymd{day};
  hh_mm_ss hms{whole - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    // Nine digits keep the leading zeros, then trailing zeros are dropped: frac 123400000 prints
    // .1234 and frac 5 prints .000000005.
    std::string f = fmt::format("{:09}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "Z";
  return out;
}

Result<SystemTime> parse_rfc3339(const std::string& s) {
  int y, mo, d, h, mi, sec;
  int consumed = 0;
  // %n stores how many characters the six fields used and is not counted in sscanf's return value,
  // so 6 means every field matched.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &consumed) != 6) {
    return fail("invalid timestamp " + s);
  }
  size_t i = static_cast<size_t>(consumed);
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    // Digits past the ninth are read but ignored, which truncates rather than rounds; fewer digits
    // are scaled up afterwards, so .5 is multiplied by ten eight more times to give 500000000 ns.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    while (digits++ < 9) nanos *= 10;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 5 < s.size() + 1 && i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = 0, om = 0;
    if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return fail("invalid timestamp " + s);
    // Offset in seconds: +08:00 gives 28800 and -05:30 gives -19800. Subtracting it below turns
    // local time into UTC, so 08:00:00+08:00 becomes 00:00:00Z.
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return fail("invalid timestamp " + s);
  }
  // Anything left after the zone, such as a trailing space, rejects the whole string.
  if (i != s.size()) return fail("invalid timestamp " + s);
  using namespace std::chrono;
  // Out-of-range fields carry over as they would through timegm.
  year_month first = year{y} / January + months{mo - 1};
  // Example: mo 13 becomes January of y+1, and d 0 is one day before the first, which is the last
  // day of the previous month.
  sys_days day = sys_days{first / 1} + days{d - 1};
  auto tt = day.time_since_epoch() + hours{h} + minutes{mi} + seconds{sec};
  // duration_cast truncates any nanoseconds finer than the clock's tick.
  return SystemTime(duration_cast<system_clock::duration>(tt - seconds(offset) + nanoseconds(nanos)));
}

}  // namespace quorrin
