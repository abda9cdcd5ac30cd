// A real temporary workspace with the five file tools sharing one
// observation record and one change log, as the registry wires them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/native_path.hpp"
#include "support/temp_dir.hpp"
#include "tools/change_log.hpp"
#include "tools/files/files_tools.hpp"
#include "tools/observations.hpp"
#include "tools/policy.hpp"
#include "tools/tool.hpp"
#include "util/context.hpp"
#include "util/json.hpp"

namespace quorrin::tools::files::testing {

namespace fs = std::filesystem;

// Each test gets a fresh temporary directory with the workspace at root/ws, so root itself holds
// files outside the workspace. The write, edit, multi-edit and patch tools share the policy, the
// observations and the change log; the read tool shares only the policy and the observations.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path();
    // The workspace path is kept in native spelling so it matches the paths the tools print.
    ws = test::Native(root + "/ws");
    fs::create_directories(ws);
    policy = NewPolicy(ws);
    obs = std::make_shared<Observations>();
    log = std::make_shared<ChangeLog>();
    log->SetWorkspace(ws);
    read_tool = MakeReadTool(policy, obs);
    write_tool = MakeWriteTool(policy, obs, log);
    edit_tool = MakeEditTool(policy, obs, log);
    multi_edit_tool = MakeMultiEditTool(policy, obs, log);
    patch_tool = MakeApplyPatchTool(policy, obs, log);
  }
  // Tools take raw argument text: run serialises JSON, while run_raw passes malformed or non-JSON
  // text to test lenient parsing.
  static ToolResult run(const Tool& t, const Json& args) { return t.Run(Context::background(), dump_json(args)); }
  static ToolResult run_raw(const Tool& t, const std::string& raw) { return t.Run(Context::background(), raw); }

  // Path inside the workspace, in the system's spelling (as the tools show it).
  std::string at(const std::string& rel) const { return test::Native(ws + "/" + rel); }
  // put and get bypass the tools, so they record no read and no change; tests use put to set up
  // files and to change a file behind a tool's back.
  void put(const std::string& rel, const std::string& content) const { put_abs(at(rel), content); }
  static void put_abs(const std::string& path, const std::string& content) { test::write_text(path, content); }
  std::string get(const std::string& rel) const { return get_abs(at(rel)); }
  static std::string get_abs(const std::string& path) { return test::read_text(path); }
  // A failed stat is ignored, and the zeroed struct then yields 0. The mask keeps the permission,
  // setuid, setgid and sticky bits and drops the file type.
  static unsigned mode_of(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  // Paths are passed on as given, relative or absolute; the tests rely on relative paths resolving
  // against the workspace.
  ToolResult read(const std::string& file_path) const { return run(read_tool, Json{{"file_path", file_path}}); }
  ToolResult edit(const std::string& file_path, const std::string& old_s, const std::string& new_s,
                  bool all = false) const {
    return run(edit_tool, Json{{"file_path", file_path}, {"old_string", old_s}, {"new_string", new_s}, {"replace_all", all}});
  }
  ToolResult write(const std::string& file_path, const std::string& content) const {
    return run(write_tool, Json{{"file_path", file_path}, {"content", content}});
  }
  ToolResult patch(const std::string& text) const { return run(patch_tool, Json{{"patch", text}}); }

  // A success yields "<no error>", so equality checks on error text report a missing failure
  // clearly.
  static std::string err(const ToolResult& r) { return r.error ? r.error->text() : std::string("<no error>"); }

  test::TempDir tmp{"qfiles_"};
  std::string root, ws;
  std::shared_ptr<Policy> policy;
  std::shared_ptr<Observations> obs;
  std::shared_ptr<ChangeLog> log;
  Tool read_tool, write_tool, edit_tool, multi_edit_tool, patch_tool;
};

// "1\n2\n...\nn\n"
inline std::string numbered_lines(int n, const std::string& prefix = "line ") {
  // Every line ends with "\n"; n of 0 or less gives "".
  std::string s;
  for (int i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

}  // namespace quorrin::tools::files::testing
