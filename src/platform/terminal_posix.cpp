/*
 * Answers the terminal questions on POSIX by mapping each standard stream to its fixed descriptor
 * and asking isatty or the TIOCGWINSZ ioctl.
 */
#include "platform/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace quorrin::platform {

namespace {

int descriptor(StandardStream s) {
  switch (s) {
    case StandardStream::In:
      return STDIN_FILENO;
    case StandardStream::Out:
      return STDOUT_FILENO;
    case StandardStream::Err:
      return STDERR_FILENO;
  }
  // An out-of-range value gives -1, which both calls reject.
  return -1;
}

}  // namespace

bool IsTerminal(StandardStream s) { return ::isatty(descriptor(s)) == 1; }

int TerminalColumns(StandardStream s) {
  struct winsize ws{};
  if (::ioctl(descriptor(s), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace quorrin::platform
