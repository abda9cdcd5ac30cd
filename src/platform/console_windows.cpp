// The console in UTF-16: WriteConsoleW and ReadConsoleW behind the standard
// streams' buffers.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/console.hpp"
#include "util/windows_text.hpp"

namespace quorrin::platform {

namespace {

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Bytes at the end of `s` that begin a UTF-8 sequence not yet complete.
size_t incompleteTail(const std::string& s) {
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

class ConsoleWriter final : public std::streambuf {
 public:
  explicit ConsoleWriter(HANDLE h) : h_(h) { setp(buf_, buf_ + sizeof buf_); }

 protected:
  int_type overflow(int_type c) override {
    flushBuffer();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    flushBuffer();
    return 0;
  }

 private:
  // Writes what is whole; a character split by the buffer waits for its end.
  void flushBuffer() {
    pending_.append(pbase(), pptr());
    setp(buf_, buf_ + sizeof buf_);
    size_t whole = pending_.size() - incompleteTail(pending_);
    if (whole == 0) return;
    std::wstring text = windows::widen(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    const wchar_t* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
      if (!::WriteConsoleW(h_, p, chunk, &n, nullptr) || n == 0) return;
      p += n;
      left -= n;
    }
  }

  HANDLE h_;
  char buf_[4096];
  std::string pending_;
};

class ConsoleReader final : public std::streambuf {
 public:
  explicit ConsoleReader(HANDLE h) : h_(h) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (eof_) return traits_type::eof();
    wchar_t wide[4096];
    DWORD n = 0;
    if (!::ReadConsoleW(h_, wide, 4096, &n, nullptr) || n == 0) {
      eof_ = true;
      return traits_type::eof();
    }
    std::wstring_view got(wide, n);
    // Ctrl+Z at the start of a line ends the input, as it does for the
    // C runtime's own console reading.
    if (got.front() == 0x1A) {
      eof_ = true;
      return traits_type::eof();
    }
    std::wstring text;
    text.reserve(got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == L'\r' && i + 1 < got.size() && got[i + 1] == L'\n') continue;
      text += got[i];
    }
    line_ = windows::narrow(text);
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    if (line_.empty()) return underflow();
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE h_;
  std::string line_;
  bool eof_ = false;
};

void useForOutput(DWORD which, std::FILE* file, std::ostream& stream) {
  HANDLE h = ::GetStdHandle(which);
  if (!isConsole(h)) {
    // A pipe or file gets the program's bytes as they are: the C runtime's
    // text mode would turn every "\n" into "\r\n" (and a "\r\n" in an
    // answer into "\r\r\n").
    std::fflush(file);
    ::_setmode(::_fileno(file), _O_BINARY);
    return;
  }
  // Colours and the updating status line are escape sequences.
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  stream.flush();
  // Never freed: the streams are flushed at exit, after static objects die.
  stream.rdbuf(new ConsoleWriter(h));
}

}  // namespace

void UseUtf8Console() {
  static bool done = false;
  if (done) return;
  done = true;
  useForOutput(STD_OUTPUT_HANDLE, stdout, std::cout);
  useForOutput(STD_ERROR_HANDLE, stderr, std::cerr);
  if (HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE); isConsole(in)) {
    std::cin.rdbuf(new ConsoleReader(in));
  } else {
    // Piped input as it came: in text mode the C runtime would end it at
    // the first Ctrl-Z byte, silently, and drop the CR of each CR LF.
    ::_setmode(::_fileno(stdin), _O_BINARY);
  }
}

}  // namespace quorrin::platform
