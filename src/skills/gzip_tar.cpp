#include "skills/gzip_tar.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace quorrin::skills {

namespace {

constexpr std::size_t kBlock = 512;
// zlib counts input in 32-bit units: very large inputs are fed in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

const Error kTruncated("Truncated tar archive");
const Error kDamaged("Damaged tar archive");

// A numeric head field: octal digits, or base-256 when the high bit of its
// first byte is set (GNU, for sizes beyond 8 GiB).
std::optional<uint64_t> number(const char* field, std::size_t len) {
  auto first = static_cast<unsigned char>(field[0]);
  if (first & 0x80) {
    uint64_t v = first & 0x3F;
    for (std::size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
    return v;
  }
  uint64_t v = 0;
  std::size_t i = 0;
  while (i < len && (field[i] == ' ' || field[i] == '\0')) ++i;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < len; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return any ? std::optional<uint64_t>(v) : std::optional<uint64_t>(0);
}

std::string field(const char* p, std::size_t len) { return std::string(p, std::find(p, p + len, '\0')); }

bool checksumMatches(const std::array<char, kBlock>& h) {
  auto want = number(h.data() + 148, 8);
  if (!want) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    bool in_field = i >= 148 && i < 156;
    unsigned_sum += in_field ? ' ' : static_cast<unsigned char>(h[i]);
    signed_sum += in_field ? ' ' : static_cast<signed char>(h[i]);
  }
  // Some old writers summed signed bytes.
  return *want == unsigned_sum || static_cast<int64_t>(*want) == signed_sum;
}

// The "path" (and "size") of pax records "<len> <key>=<value>\n".
void readPax(std::string_view records, std::optional<std::string>& path, std::optional<uint64_t>& size) {
  while (!records.empty()) {
    std::size_t sp = records.find(' ');
    if (sp == std::string_view::npos) return;
    std::size_t len = 0;
    for (char c : records.substr(0, sp)) {
      if (c < '0' || c > '9') return;
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    if (len <= sp + 1 || len > records.size()) return;
    std::string_view rec = records.substr(sp + 1, len - sp - 1);
    records.remove_prefix(len);
    if (!rec.empty() && rec.back() == '\n') rec.remove_suffix(1);
    std::size_t eq = rec.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = rec.substr(0, eq);
    std::string_view value = rec.substr(eq + 1);
    if (key == "path") path = std::string(value);
    if (key == "size" && !value.empty() && value.size() <= 19 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // pax sizes are decimal.
      uint64_t d = 0;
      for (char c : value) d = d * 10 + static_cast<uint64_t>(c - '0');
      size = d;
    }
  }
}

}  // namespace

struct GzipTar::Inflater {
  z_stream z{};
  std::string_view data;
  std::size_t fed = 0;  // bytes of `data` handed to zlib so far
  bool ready = false;
  bool done = false;  // the last gzip member ended

  ~Inflater() {
    if (ready) inflateEnd(&z);
  }

  void feed() {
    if (z.avail_in > 0 || fed >= data.size()) return;
    std::size_t n = std::min(kSlice, data.size() - fed);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    z.avail_in = static_cast<uInt>(n);
    fed += n;
  }

  // Up to `n` bytes; fewer only at the end of the data.
  Result<std::size_t> read(char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n && !done) {
      feed();
      z.next_out = reinterpret_cast<Bytef*>(out + got);
      z.avail_out = static_cast<uInt>(std::min(n - got, kSlice));
      uInt before = z.avail_out;
      int rc = inflate(&z, Z_NO_FLUSH);
      got += before - z.avail_out;
      if (rc == Z_STREAM_END) {
        // Another gzip member may follow (concatenated archives).
        feed();
        if (z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b) {
          inflateReset(&z);
        } else {
          done = true;
        }
        continue;
      }
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed >= data.size()) return fail(kTruncated);
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(std::string("gzip: ") + (z.msg != nullptr ? z.msg : "damaged data"));
      }
    }
    return got;
  }
};

GzipTar::GzipTar(std::unique_ptr<Inflater> z) : z_(std::move(z)) {}
GzipTar::~GzipTar() = default;

Result<std::unique_ptr<GzipTar>> GzipTar::Open(std::string_view data) {
  auto z = std::make_unique<Inflater>();
  z->data = data;
  // 16 + window bits: a gzip wrapper, not a raw zlib stream.
  if (inflateInit2(&z->z, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start the decompressor");
  z->ready = true;
  return std::unique_ptr<GzipTar>(new GzipTar(std::move(z)));
}

Status GzipTar::readExact(char* out, std::size_t n) {
  TRY_ASSIGN(std::size_t got, z_->read(out, n));
  if (got != n) return fail(kTruncated);
  return {};
}

Status GzipTar::skip(uint64_t n) {
  char buf[16 * 1024];
  while (n > 0) {
    auto step = static_cast<std::size_t>(std::min<uint64_t>(n, sizeof buf));
    TRY(readExact(buf, step));
    n -= step;
  }
  return {};
}

Result<std::string> GzipTar::readText(uint64_t size) {
  // Extended heads describe one entry: anything large is not a real one.
  if (size > (1u << 20)) return fail(kDamaged);
  std::string text(static_cast<std::size_t>(size), '\0');
  TRY(readExact(text.data(), text.size()));
  TRY(skip((kBlock - size % kBlock) % kBlock));
  return text;
}

Result<std::optional<TarReader::Entry>> GzipTar::Next() {
  using Entry = TarReader::Entry;
  if (ended_) return std::optional<Entry>();
  TRY(skip(left_ + padding_));
  left_ = padding_ = 0;
  std::optional<std::string> long_name;
  std::optional<uint64_t> pax_size;
  for (;;) {
    std::array<char, kBlock> h{};
    TRY_ASSIGN(std::size_t got, z_->read(h.data(), h.size()));
    if (got == 0 && !long_name) {
      ended_ = true;  // the end of the data at a block boundary
      return std::optional<Entry>();
    }
    if (got != kBlock) return fail(kTruncated);
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) {
      ended_ = true;
      return std::optional<Entry>();
    }
    if (!checksumMatches(h)) return fail(kDamaged);
    auto size = number(h.data() + 124, 12);
    if (!size) return fail(kDamaged);
    if (pax_size) size = pax_size;
    char type = h[156];
    if (type == 'x' || type == 'L') {
      TRY_ASSIGN(std::string text, readText(*size));
      if (type == 'L') {
        long_name = field(text.data(), text.size());
      } else {
        readPax(text, long_name, pax_size);
      }
      continue;
    }
    if (type == 'g' || type == 'K') {
      // Global pax records (the commit id) and long link targets: unused.
      TRY(readText(*size));
      continue;
    }
    Entry e;
    if (long_name) {
      e.name = *long_name;
    } else {
      e.name = field(h.data(), 100);
      std::string prefix = field(h.data() + 345, 155);
      bool ustar = std::string_view(h.data() + 257, 6) == std::string_view("ustar\0", 6);
      if (ustar && !prefix.empty()) e.name = prefix + "/" + e.name;
    }
    e.regular = type == '0' || type == '\0' || type == '7';
    // Only regular files carry data; the others' size is theirs to ignore.
    left_ = e.regular ? *size : (type == '1' || type == '2' || type == '5' ? 0 : *size);
    padding_ = (kBlock - left_ % kBlock) % kBlock;
    return std::optional<Entry>(std::move(e));
  }
}

Result<std::size_t> GzipTar::Read(char* buf, std::size_t n) {
  if (left_ == 0) return std::size_t{0};
  auto want = static_cast<std::size_t>(std::min<uint64_t>(n, left_));
  TRY(readExact(buf, want));
  left_ -= want;
  return want;
}

}  // namespace quorrin::skills
