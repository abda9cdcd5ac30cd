// The zlib tar reader (Windows's) against archives in the code host's forms,
// and against the archive reader of this system.
#include "skills/gzip_tar.hpp"

#include <gtest/gtest.h>

#include "fake_github.hpp"
#include "skills/tar_reader.hpp"

namespace quorrin::skills {
namespace {

using quorrin::testing::LongNames;
using quorrin::testing::make_targz;
using quorrin::testing::TarEntry;

struct Seen {
  std::string name;
  bool regular;
  std::string data;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.name << (s.regular ? " (file, " : " (other, ") << s.data.size() << " bytes)";
}

// Every entry, reading the data of every other regular file only, so that
// skipping unread data is covered too.
template <typename Reader>
Result<std::vector<Seen>> readAll(Reader& r) {
  std::vector<Seen> out;
  for (size_t i = 0;; ++i) {
    TRY_ASSIGN(auto next, r.Next());
    if (!next) return out;
    Seen s{next->name, next->regular, ""};
    if (s.regular && i % 2 == 0) {
      char buf[3000];
      for (;;) {
        TRY_ASSIGN(size_t n, r.Read(buf, sizeof buf));
        if (n == 0) break;
        s.data.append(buf, n);
      }
    }
    out.push_back(std::move(s));
  }
}

std::vector<TarEntry> sample() {
  std::string long_dir = "r-main/" + std::string(60, 'd') + "/" + std::string(50, 'e');
  std::string big;
  for (int i = 0; i < 70000; ++i) big += static_cast<char>('a' + i % 26);
  return {
      {"r-main/", "", "", true},
      {"r-main/SKILL.md", "# skill\n"},
      {"r-main/empty.txt", ""},
      {long_dir + "/SKILL.md", "deep"},
      {"r-main/link", "", "SKILL.md"},
      {"r-main/hard", "", "r-main/SKILL.md", false, true},
      {"r-main/big.bin", big},
      {"r-main/after.txt", "after the big one"},
  };
}

TEST(GzipTar, ReadsTheCodeHostsArchiveForms) {
  for (LongNames form : {LongNames::pax, LongNames::gnu}) {
    std::string archive = make_targz(sample(), form);
    auto tar = GzipTar::Open(archive);
    ASSERT_TRUE(tar) << tar.error().text();
    auto got = readAll(**tar);
    ASSERT_TRUE(got) << got.error().text();
    std::vector<Seen> want;
    size_t i = 0;
    for (const auto& e : sample()) {
      bool regular = !e.dir && e.link.empty();
      want.push_back({e.name, regular, regular && i % 2 == 0 ? e.content : ""});
      ++i;
    }
    EXPECT_EQ(*got, want);

    // The same as this system's own archive reader sees.
    auto reference = TarReader::Open(archive);
    ASSERT_TRUE(reference) << reference.error().text();
    auto seen = readAll(**reference);
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*got, *seen);
  }
}

TEST(GzipTar, DamageIsAnErrorNotAShortList) {
  std::string whole = make_targz(sample());
  std::string tar = quorrin::testing::make_tar(sample());
  std::string bad_sum = tar;
  bad_sum[1024 + 10] ^= 1;  // a name byte of the first entry's head (after the global head)
  std::string corrupt = whole;
  corrupt[whole.size() / 2] ^= 0x55;
  struct Case {
    const char* what;
    std::string data;
    const char* error;  // start of the error; "" for any
  };
  const Case cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2), "Truncated tar archive"},
      {"cut head", quorrin::testing::gzip(tar.substr(0, 512 + 300)), "Truncated tar archive"},
      {"checksum", quorrin::testing::gzip(bad_sum), "Damaged tar archive"},
      {"deflate data", corrupt, ""},
  };
  for (const auto& c : cases) {
    auto r = GzipTar::Open(c.data);
    ASSERT_TRUE(r) << c.what;
    auto got = readAll(**r);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text().rfind(c.error, 0), 0u) << c.what << ": " << got.error().text();
  }
}

TEST(GzipTar, ConcatenatedMembersReadAsOne) {
  std::string tar = quorrin::testing::make_tar({{"a/x.txt", "x"}});
  tar.resize(tar.size() - 1024);  // no end blocks: the next member continues
  std::string second = quorrin::testing::make_tar({{"a/y.txt", "y"}});
  second.erase(0, 1024);  // no second global head
  std::string data = quorrin::testing::gzip(tar) + quorrin::testing::gzip(second);
  auto r = GzipTar::Open(data);
  ASSERT_TRUE(r);
  auto got = readAll(**r);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].data, "x");
  EXPECT_EQ((*got)[1].name, "a/y.txt");
}

}  // namespace
}  // namespace quorrin::skills
