// A temporary workspace with the built-in tools of a registry on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tools/builtin/builtin.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::testing {

class TempTree {
 public:
  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& rel) const { return root() + "/" + rel; }

  // Writes a file (parents created). `age` > 0 sets its modification time
  // that many seconds into the past, so tests can order files.
  void write(const std::string& rel, const std::string& content, int age = 0) const {
    test::write_text(path(rel), content);
    if (age > 0) setAge(rel, age);
  }
  void setAge(const std::string& rel, int age) const {
    auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age);
    std::filesystem::last_write_time(path(rel), when);
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }

 private:
  test::TempDir dir_{"quorrin-search-"};
};

// A tool's output split into its lines.
inline std::vector<std::string> lines(const std::string& s) { return split(s, "\n"); }

class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() { builtin::RegisterAll(reg); }

  TempTree tree;
  std::shared_ptr<Policy> policy = NewPolicy(tree.root());
  Registry reg{policy, nullptr};

  ToolResult run(const std::string& tool, const std::string& args) {
    return reg.Resolve(Context::background(), tool, args);
  }
  std::string ok(const std::string& tool, const std::string& args) {
    auto r = run(tool, args);
    EXPECT_FALSE(r.error) << tool << " " << args << ": " << (r.error ? r.error->text() : "");
    return r.output;
  }
  std::string err(const std::string& tool, const std::string& args) {
    auto r = run(tool, args);
    EXPECT_TRUE(r.error) << tool << " " << args << " succeeded with: " << r.output;
    return r.error ? r.error->text() : "";
  }
};

}  // namespace quorrin::tools::testing
