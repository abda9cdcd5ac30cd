// A Secret Service of its own for a test: a private D-Bus session bus
// (dbus-daemon) with GNOME Keyring on it, its login keyring created and
// unlocked, all under one temporary directory (HOME, XDG_RUNTIME_DIR,
// XDG_DATA_HOME). The test process is pointed at that bus through
// DBUS_SESSION_BUS_ADDRESS for the life of the object; both daemons are
// ended afterwards. Nothing touches the user's own keyring.
//
// Users link quorrin_platform. available() is false, with reason(), when
// the daemons are not installed or do not come up.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::test {

class PrivateSecretService {
 public:
  PrivateSecretService() {
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
      if (!platform::LookPath(program)) {
        reason_ = std::string(program) + " is not installed";
        return;
      }
    }
    std::string run = dir_.file("run");
    for (const char* sub : {"home", "run", "data"}) ::mkdir(dir_.file(sub).c_str(), 0700);

    // A bus that starts no services of its own: the keyring started below
    // is the only Secret Service, so no second one can be activated by a
    // call that arrives before it has registered.
    std::string config = dir_.file("bus.conf");
    write_text(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=" + run + "/bus</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n");
    platform::ProcessOptions bus;
    bus.program = "dbus-daemon";
    bus.args = {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"};
    bus.output = platform::OutputMode::Separate;
    auto started = platform::Process::Start(bus);
    if (!started) {
      reason_ = "dbus-daemon: " + started.error().text();
      return;
    }
    bus_ = std::move(*started);
    auto line = bus_->ReadLine(platform::Stream::Stdout);
    if (!line || !*line || (*line)->empty()) {
      reason_ = "dbus-daemon printed no address";
      return;
    }
    address_ = **line;

    platform::ProcessOptions keyring;
    keyring.program = "gnome-keyring-daemon";
    keyring.args = {"--foreground", "--unlock", "--components=secrets"};
    keyring.stdin_mode = platform::StdinMode::Pipe;
    keyring.output = platform::OutputMode::Null;
    keyring.extra_env = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                         {"HOME", dir_.file("home")},
                         {"XDG_RUNTIME_DIR", run},
                         {"XDG_DATA_HOME", dir_.file("data")}};
    started = platform::Process::Start(keyring);
    if (!started) {
      reason_ = "gnome-keyring-daemon: " + started.error().text();
      return;
    }
    keyring_ = std::move(*started);
    // The password of the login keyring, which --unlock creates.
    (void)keyring_->WriteStdin("test-keyring-password");
    keyring_->CloseStdin();
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
    run_env_.emplace("XDG_RUNTIME_DIR", run);
    ok_ = true;
  }

  ~PrivateSecretService() {
    if (keyring_) (void)keyring_->Terminate();
    if (bus_) {
      bus_->StopReading();
      (void)bus_->Terminate();
    }
  }

  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  bool available() const { return ok_; }
  const std::string& reason() const { return reason_; }
  const std::string& bus_address() const { return address_; }

 private:
  TempDir dir_{"quorrin-keyring-"};
  std::unique_ptr<platform::Process> bus_;
  std::unique_ptr<platform::Process> keyring_;
  std::optional<ScopedEnv> bus_env_;
  std::optional<ScopedEnv> run_env_;
  std::string address_;
  std::string reason_;
  bool ok_ = false;
};

}  // namespace quorrin::test
