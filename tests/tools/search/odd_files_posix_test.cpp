// A workspace holding things that are not regular files: a FIFO nobody
// writes, links to endless devices, a socket. Every walker and reader must
// skip them without blocking and without reading a device without end, and
// still find what the regular files hold.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support/hang_guard.hpp"
#include "tools/tools_fixture.hpp"

namespace quorrin::tools::search::testing {

using namespace tools::testing;
namespace {

class OddFiles : public ToolsTest {
 protected:
  void SetUp() override {
    tree.write("src/real.go", "package x\n\nfunc Needle() {}\n\nvar y = Needle()\n");
    ASSERT_EQ(::mkfifo(tree.path("src/pipe.go").c_str(), 0644), 0) << std::strerror(errno);
    std::filesystem::create_symlink("/dev/zero", tree.path("src/zero.go"));
    std::filesystem::create_symlink("/dev/urandom", tree.path("src/random.go"));
    // A link to a FIFO elsewhere, and a socket.
    ASSERT_EQ(::mkfifo(tree.path("outside.fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(tree.path("outside.fifo"), tree.path("src/linked_pipe.go"));
    sock_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sp = tree.path("src/sock.go");
    if (sp.size() < sizeof addr.sun_path) {
      std::memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
      ASSERT_EQ(::bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    }
  }
  void TearDown() override {
    if (sock_ >= 0) ::close(sock_);
  }
  int sock_ = -1;
};

TEST_F(OddFiles, WalkersFindTheRegularFilesAndSkipTheRest) {
  // Full access, as on the command line: links leading out of the workspace
  // (to /dev/zero, say) are followed there, so only the type check stops them.
  policy->Set(kDangerFullAccess, "never");
  struct Case {
    const char* tool;
    const char* args;
    const char* want;
  } cases[] = {
      {"grep", R"({"pattern":"Needle"})", "src/real.go\n  Line 3: func Needle() {}\n  Line 5: var y = Needle()"},
      {"grep", R"({"pattern":"Needle","include":"*.go","path":"src"})",
       "src/real.go\n  Line 3: func Needle() {}\n  Line 5: var y = Needle()"},
      {"find_symbol", R"({"name":"Needle"})", ""},
      {"find_references", R"({"name":"Needle"})", ""},
  };
  for (const auto& c : cases) {
    test::HangGuard guard(std::string(c.tool) + " " + c.args);
    std::string out = ok(c.tool, c.args);
    if (*c.want) {
      EXPECT_EQ(out, c.want) << c.tool;
    }
    EXPECT_NE(out.find("real.go"), std::string::npos) << c.tool << ": " << out;
    for (const char* odd : {"pipe.go", "zero.go", "random.go", "sock.go"}) {
      EXPECT_EQ(out.find(odd), std::string::npos) << c.tool << " reported " << odd << ": " << out;
    }
  }
  // Listing shows them as entries: a name is not a read.
  test::HangGuard guard("glob and ls");
  EXPECT_NE(ok("glob", R"({"pattern":"*.go"})").find("src/pipe.go"), std::string::npos);
  EXPECT_NE(ok("ls", R"({"path":"src"})").find("pipe.go"), std::string::npos);
}

TEST_F(OddFiles, ReadRefusesWhatIsNotARegularFile) {
  policy->Set(kDangerFullAccess, "never");
  test::HangGuard guard("read of odd files");
  for (const char* rel : {"src/pipe.go", "src/zero.go", "src/random.go", "src/linked_pipe.go", "src/sock.go"}) {
    std::string e = err("read", std::string(R"({"file_path":")") + tree.path(rel) + "\"}");
    EXPECT_NE(e.find("not a regular file"), std::string::npos) << rel << ": " << e;
  }
}

}  // namespace
}  // namespace quorrin::tools::search::testing
