// Shared setup of the application tests: a private configuration folder
// (XDG_CONFIG_HOME, on Windows APPDATA) and workspace per test, and no
// session bus, so nothing touches the user's files or keyring.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace quorrin::app::test {

namespace fs = std::filesystem;

using quorrin::test::TempDir;
using quorrin::test::read_text;
using quorrin::test::write_text;

// Every test gets its own configuration folder and workspace directory.
class AppEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    config_env_.emplace("XDG_CONFIG_HOME", config_.path());
    appdata_env_.emplace("APPDATA", config_.path());
    // No session bus: the account login never reaches the user's keyring.
    no_bus_.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    no_runtime_dir_.emplace("XDG_RUNTIME_DIR", std::nullopt);
    // In the system's own spelling (backslashes on Windows), as the policy
    // keeps it.
    workspace_ = paths::clean(tmp_.file("ws"));
    fs::create_directories(workspace_);
  }
  void TearDown() override {
    no_runtime_dir_.reset();
    no_bus_.reset();
    appdata_env_.reset();
    config_env_.reset();
  }

  // A path inside the workspace, spelt as the program spells it.
  std::string in_workspace(const std::string& rel) const { return paths::clean(workspace_ + "/" + rel); }

  std::string prefs_path() const { return paths::join(config_.path(), "MirelkoVovazide", "prefs.json"); }
  Json prefs_json() const {
    auto j = parse_json(read_text(prefs_path()));
    return j ? *j : Json();
  }

  TempDir config_;
  TempDir tmp_;
  std::string workspace_;
  std::optional<quorrin::test::ScopedEnv> config_env_, appdata_env_, no_bus_, no_runtime_dir_;
};

}  // namespace quorrin::app::test
