// Credential commands on a session bus where no Secret Service runs or can be started.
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

#include "core/commands/keychain.hpp"
#include "platform/linux/secret.store.hpp"

namespace pellora {
namespace {

// A private bus with no service directories, so activation cannot start a keyring on it. It has
// to be in place before the first D-Bus call: GLib and libsecret keep their connection and their
// service object for the life of the process, which is why this is an executable of its own.
class EmptyBus : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/pellora-empty-bus.XXXXXX";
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

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
};

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new EmptyBus);

std::string outcome(const CommandResult& r) { return r.ok ? "= " + r.value.dump() : r.error; }

TEST(KeychainWithoutSecretService, EveryCommandFailsAsUnreachableAndNothingIsKeptElsewhere) {
  const auto store = make_secret_store();
  const Json entry = {{"service", "pellora-slack"}, {"account", "oauth-token"}};
  Json with_secret = entry;
  with_secret["secret"] = "xoxp-secret";
  const std::string prefix = "Couldn't access platform secure storage: ";

  const auto set = outcome(keychain::set(*store, with_secret));
  const auto get = outcome(keychain::get(*store, entry));
  const auto del = outcome(keychain::remove(*store, entry));
  for (const auto& text : {set, get, del}) {
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the reason is missing";
    EXPECT_EQ(text.find("xoxp-secret"), std::string::npos);
  }
  // Nothing was written to a fallback that a later read could find.
  EXPECT_EQ(outcome(keychain::get(*store, entry)), get);
}

}  // namespace
}  // namespace pellora
