// A D-Bus session bus of the test's own, with no service directories, so nothing is activated on
// it; it becomes the process's session bus. GLib and libsecret keep their connection for the life
// of the process, so a test using it is an executable of its own and sets it up before any call.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace pellora::testing {

class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/pellora-bus.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const auto config = dir_ / "bus.conf";
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
        << dir_.string() << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    const std::string command =
        "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + config.string();
    std::unique_ptr<FILE, decltype(&pclose)> out(popen(command.c_str(), "r"), &pclose);
    ASSERT_TRUE(out);
    char address[512] = {}, pid[64] = {};
    ASSERT_TRUE(std::fgets(address, sizeof address, out.get()));
    ASSERT_TRUE(std::fgets(pid, sizeof pid, out.get()));
    address[std::strcspn(address, "\n")] = '\0';
    pid_ = std::atoi(pid);
    ASSERT_GT(pid_, 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
  }
  void TearDown() override {
    if (pid_ > 0) kill(pid_, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A folder that lives as long as the bus, for what runs on it.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
};

}  // namespace pellora::testing
