// Credential commands on a session bus where no Secret Service runs or can be started.
#include <gtest/gtest.h>

#include <string>

#include "core/commands/keychain.hpp"
#include "platform/linux/secret.store.hpp"
#include "support/outcomes.hpp"
#include "support/private_bus.hpp"

namespace pellora {
namespace {

// A private bus with no service directories, so activation cannot start a keyring on it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);

std::string outcome(const Outcome& r) { return testing::shown(r); }

TEST(KeychainWithoutSecretService, EveryCommandFailsAsUnreachableAndNothingIsKeptElsewhere) {
  const auto store = make_secret_store();
  const Json entry = {{"service", "pellora-slack"}, {"account", "oauth-token"}};
  Json with_secret = entry;
  with_secret["secret"] = "xoxp-secret";
  const std::string prefix = "Couldn't access platform secure storage: ";

  const auto set = keychain::set(*store, with_secret);
  const auto get = keychain::get(*store, entry);
  const auto del = keychain::remove(*store, entry);
  for (const auto& r : {set, get, del}) {
    const auto text = outcome(r);
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the reason is missing";
    EXPECT_EQ(text.find("xoxp-secret"), std::string::npos);
    EXPECT_EQ(testing::error_code(r), ErrorCode::keyring_unavailable) << text;
  }
  // Nothing was written to a fallback that a later read could find.
  EXPECT_EQ(outcome(keychain::get(*store, entry)), outcome(get));
}

}  // namespace
}  // namespace pellora
