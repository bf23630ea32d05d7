// Credential commands against a gnome-keyring whose collection is locked and whose unlock prompt
// cannot be shown: on this private bus no system prompter exists, so the keyring dismisses every
// prompt at once, as it does when the user cancels one.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/commands/keychain.hpp"
#include "platform/linux/secret.store.hpp"
#include "support/outcomes.hpp"
#include "support/private_bus.hpp"

namespace pellora {
namespace {

constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One method call on the test bus; null when it failed.
Variant bus_call(const char* dest, const char* path, const char* iface, const char* method,
                 GVariant* params) {
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return nullptr;
  return Variant(g_dbus_connection_call_sync(bus.get(), dest, path, iface, method, params, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

bool secrets_on_bus() {
  const auto r = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"));
  gboolean owned = FALSE;
  if (r) g_variant_get(r.get(), "(b)", &owned);
  return owned;
}

// The private bus with a gnome-keyring of its own on it, its login collection unlocked by
// password at start, its files and control socket in the bus's folder.
class KeyringBus : public testing::PrivateBus {
 public:
  void SetUp() override {
    PrivateBus::SetUp();
    const auto data = dir() / "data", run = dir() / "run";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    const std::string command = "cd '" + dir().string() + "' && XDG_DATA_HOME='" + data.string() +
                                "' XDG_RUNTIME_DIR='" + run.string() + "' HOME='" + dir().string() +
                                "' sh -c 'printf pellora-test | exec gnome-keyring-daemon "
                                "--foreground --unlock --components=secrets >keyring.log 2>&1 & "
                                "echo $!'";
    std::unique_ptr<FILE, decltype(&pclose)> out(popen(command.c_str(), "r"), &pclose);
    ASSERT_TRUE(out);
    char pid[64] = {};
    ASSERT_TRUE(std::fgets(pid, sizeof pid, out.get()));
    keyring_ = std::atoi(pid);
    ASSERT_GT(keyring_, 0);
    for (int i = 0; i < 100 && !secrets_on_bus(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(secrets_on_bus()) << "gnome-keyring did not take its name";
  }
  void TearDown() override {
    if (keyring_ > 0) kill(keyring_, SIGTERM);
    PrivateBus::TearDown();
  }

 private:
  pid_t keyring_ = 0;
};

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new KeyringBus);

std::string outcome(const Outcome& r) { return testing::shown(r); }

Json entry(const std::string& service) {
  return {{"service", service}, {"account", "oauth-token"}};
}
Json with_secret(const std::string& service, const std::string& secret) {
  auto a = entry(service);
  a["secret"] = secret;
  return a;
}

// How many items under the target name the service reports unlocked and locked.
std::pair<std::size_t, std::size_t> items_under(const std::string& target) {
  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attrs, "{ss}", "target", target.c_str());
  const auto r =
      bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
               "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attrs));
  if (!r) return {0, 0};
  Variant unlocked(g_variant_get_child_value(r.get(), 0)),
      locked(g_variant_get_child_value(r.get(), 1));
  return {g_variant_n_children(unlocked.get()), g_variant_n_children(locked.get())};
}

TEST(KeychainLocked, ALockedKeyringRejectsWithItsReasonAndKeepsTheEntry) {
  const auto store = make_secret_store();
  ASSERT_EQ(outcome(keychain::set(*store, with_secret("pellora-kept", "xoxp-kept"))), "= null");
  const char* paths[] = {kCollection, nullptr};
  ASSERT_TRUE(bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                       "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths)));

  const std::string locked =
      "Couldn't access platform secure storage: the keyring is locked (the unlock prompt was "
      "dismissed)";
  const struct {
    const char* call;
    Outcome outcome;
    std::string expected;
  } rows[] = {
      // An entry that exists is never reported missing.
      {"get an existing entry", keychain::get(*store, entry("pellora-kept")), locked},
      {"replace an existing entry",
       keychain::set(*store, with_secret("pellora-kept", "xoxp-other")), locked},
      {"store a new entry", keychain::set(*store, with_secret("pellora-new", "x")), locked},
      {"delete an existing entry", keychain::remove(*store, entry("pellora-kept")), locked},
      // The search sees locked collections too, so a missing entry is still just missing.
      {"get a missing entry", keychain::get(*store, entry("pellora-missing")), "= null"},
      {"delete a missing entry", keychain::remove(*store, entry("pellora-missing")), "= null"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(row.outcome), row.expected) << row.call;
    if (row.expected == locked) {
      EXPECT_EQ(testing::error_code(row.outcome), ErrorCode::keyring_locked) << row.call;
    }
  }

  // Still there, still locked, and nothing new was stored.
  EXPECT_EQ(items_under("oauth-token.pellora-kept"),
            std::make_pair(std::size_t{0}, std::size_t{1}));
  EXPECT_EQ(items_under("oauth-token.pellora-new"), std::make_pair(std::size_t{0}, std::size_t{0}));
}

}  // namespace
}  // namespace pellora
