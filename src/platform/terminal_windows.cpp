/*
 * Answers the terminal questions on Windows through each stream's standard handle and the console
 * API.
 */
#include <windows.h>

#include "platform/terminal.hpp"

namespace quorrin::platform {

namespace {

HANDLE handle(StandardStream s) {
  switch (s) {
    case StandardStream::In:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Out:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Err:
      return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// A console handle answers GetConsoleMode; a pipe or a file does not.
bool IsTerminal(StandardStream s) {
  DWORD mode = 0;
  HANDLE h = handle(s);
  // GetStdHandle gives null when no handle is attached.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

int TerminalColumns(StandardStream s) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Input has no screen buffer to ask. The width is the visible window's span, counted
  // inclusively, so Left 0 and Right 79 give 80.
  if (s == StandardStream::In || !::GetConsoleScreenBufferInfo(handle(s), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace quorrin::platform
