// A temporary workspace with the registry's tools on it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/policy.hpp"
#include "tools/registry.hpp"

namespace quorrin::tools::testing {

// TempTree owns a uniquely named directory under the system temp directory. The directory is
// created on construction and removed with everything in it on destruction. Copying is deleted so
// that only one object ever removes a given tree.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorrin-search-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place in tmpl's buffer, so root_ gets the name that
    // was actually created. A failure aborts the whole test binary.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
  }
  ~TempTree() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  // Joins with '/' on every platform. rel is not checked, so "../x" leads outside the tree.
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes a file (parents created). `age` > 0 sets its modification time
  // that many seconds into the past, so tests can order files.
  void write(const std::string& rel, const std::string& content, int age = 0) const {
    auto p = std::filesystem::path(path(rel));
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before setAge changes its times.
    std::ofstream(p, std::ios::binary) << content;
    if (age > 0) setAge(rel, age);
  }
  void setAge(const std::string& rel, int age) const {
    struct timespec ts[2];
    // Sets both the access and modification times, e.g. age 100 gives now minus 100 seconds with
    // zero nanoseconds.
    ts[0].tv_sec = ts[1].tv_sec = std::time(nullptr) - age;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path(rel).c_str(), ts, 0);
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }

 private:
  std::string root_;
};

// Members are built in declaration order: the tree first, then a policy rooted at it, then a
// registry using that policy. Each test gets a fresh copy of all three.
class ToolsTest : public ::testing::Test {
 protected:
  TempTree tree;
  std::shared_ptr<Policy> policy = NewPolicy(tree.root());
  Registry reg{policy, nullptr};

  ToolResult run(const std::string& tool, const std::string& args) {
    return reg.Resolve(Context::background(), tool, args);
  }
  // On failure the message carries the tool, the arguments and the error text, and the possibly
  // empty output is still returned so the test continues.
  std::string ok(const std::string& tool, const std::string& args) {
    auto r = run(tool, args);
    EXPECT_FALSE(r.error) << tool << " " << args << ": " << (r.error ? r.error->text() : "");
    return r.output;
  }
  // Returns the error text, or an empty string when the call unexpectedly succeeded.
  std::string err(const std::string& tool, const std::string& args) {
    auto r = run(tool, args);
    EXPECT_TRUE(r.error) << tool << " " << args << " succeeded with: " << r.output;
    return r.error ? r.error->text() : "";
  }
};

}  // namespace quorrin::tools::testing
