// Credential commands against the real Secret Service (gnome-keyring on the test session's bus).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

#include "core/commands/keychain.hpp"
#include "platform/linux/secret.store.hpp"
#include "support/outcomes.hpp"
#include "support/stored_secrets.hpp"

namespace pellora {
namespace {

using testing::Bytes;
using testing::clear_directly;
using testing::store_directly;

std::vector<testing::StoredItem> items_under(const std::string& target) {
  return testing::stored_items(target);
}

std::string outcome(const Outcome& r) { return testing::shown(r); }

Json pair(const std::string& service, const std::string& account) {
  return {{"service", service}, {"account", account}};
}
Json with_secret(const std::string& service, const std::string& account,
                 const std::string& secret) {
  auto a = pair(service, account);
  a["secret"] = secret;
  return a;
}

class KeychainStore : public ::testing::Test {
 protected:
  // Each test works under services of its own, cleared first so a rerun in the same session
  // starts clean.
  std::string service(const std::string& suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string s = std::string("pellora-test-") + info->name() + suffix;
    clear_directly("oauth-token." + s);
    return s;
  }
  std::unique_ptr<SecretStore> store = make_secret_store();
};

TEST_F(KeychainStore, SecretsRoundTripAsUtf16LittleEndianBytes) {
  std::string token_record = R"({"accessToken":")" + std::string(3000, 'A') +
                             R"(","refreshToken":"r","idToken":"i","expiresAt":1})";
  std::string largest;
  for (int i = 0; i < 16384; ++i) largest += "𝄞";
  const std::string rows[] = {
      "",           "xoxp-plain-ascii", "é, ü and €", "outside the BMP: 𝄞 😀 \U0010FFFF",
      token_record,  // the size of a real Microsoft sign-in, over the Windows store's cap
      largest,       // 32,768 code units: exactly at our cap
  };
  int n = 0;
  for (const auto& secret : rows) {
    const auto svc = service(std::to_string(n++));
    const auto target = "oauth-token." + svc;
    SCOPED_TRACE(secret.substr(0, 40));
    ASSERT_EQ(outcome(keychain::set(*store, with_secret(svc, "oauth-token", secret))), "= null");
    EXPECT_EQ(outcome(keychain::get(*store, pair(svc, "oauth-token"))), "= " + Json(secret).dump());
    const auto items = items_under(target);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, target);
    EXPECT_EQ(items[0].user, "oauth-token");
    EXPECT_EQ(items[0].blob, keychain::encode_utf16le(secret));
  }
}

TEST_F(KeychainStore, WritingTwiceKeepsOneEntryWithTheSecondSecret) {
  const auto svc = service();
  ASSERT_EQ(outcome(keychain::set(*store, with_secret(svc, "oauth-token", "first"))), "= null");
  ASSERT_EQ(outcome(keychain::set(*store, with_secret(svc, "oauth-token", "second"))), "= null");
  EXPECT_EQ(outcome(keychain::get(*store, pair(svc, "oauth-token"))), "= \"second\"");
  EXPECT_EQ(items_under("oauth-token." + svc).size(), 1u);
}

TEST_F(KeychainStore, DeletingTwiceSucceedsAndTheEntryReadsAsNull) {
  const auto svc = service();
  EXPECT_EQ(outcome(keychain::get(*store, pair(svc, "oauth-token"))), "= null");
  ASSERT_EQ(outcome(keychain::set(*store, with_secret(svc, "oauth-token", "t"))), "= null");
  EXPECT_EQ(outcome(keychain::remove(*store, pair(svc, "oauth-token"))), "= null");
  EXPECT_EQ(outcome(keychain::remove(*store, pair(svc, "oauth-token"))), "= null");
  EXPECT_EQ(outcome(keychain::get(*store, pair(svc, "oauth-token"))), "= null");
  EXPECT_TRUE(items_under("oauth-token." + svc).empty());
}

TEST_F(KeychainStore, AnOverlongAccountIsRefusedByAllThreeWithoutTouchingTheStore) {
  const auto svc = service();
  const std::string account(514, 'a');
  const std::string refused = "Attribute 'user' is longer than platform limit of 513 chars";
  EXPECT_EQ(outcome(keychain::set(*store, with_secret(svc, account, "t"))), refused);
  EXPECT_TRUE(items_under(account + "." + svc).empty());
  store_directly(account + "." + svc, account, keychain::encode_utf16le("kept"));
  EXPECT_EQ(outcome(keychain::get(*store, pair(svc, account))), refused);
  EXPECT_EQ(outcome(keychain::remove(*store, pair(svc, account))), refused);
  EXPECT_EQ(items_under(account + "." + svc).size(), 1u);
  clear_directly(account + "." + svc);
}

TEST_F(KeychainStore, PairsWhoseJoinedNamesCoincideShareOneEntry) {
  const auto tag = service();
  const std::string beta_gamma = "beta." + tag, gamma = tag;
  const std::string target = "alpha.beta." + tag;
  clear_directly(target);
  ASSERT_EQ(outcome(keychain::set(*store, with_secret(beta_gamma, "alpha", "one"))), "= null");
  EXPECT_EQ(outcome(keychain::get(*store, pair(gamma, "alpha.beta"))), "= \"one\"");

  ASSERT_EQ(outcome(keychain::set(*store, with_secret(gamma, "alpha.beta", "two"))), "= null");
  EXPECT_EQ(outcome(keychain::get(*store, pair(beta_gamma, "alpha"))), "= \"two\"");
  auto items = items_under(target);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].user, "alpha.beta");  // the last writer's account, as the entry is replaced

  EXPECT_EQ(outcome(keychain::remove(*store, pair(beta_gamma, "alpha"))), "= null");
  EXPECT_EQ(outcome(keychain::get(*store, pair(gamma, "alpha.beta"))), "= null");
}

TEST_F(KeychainStore, BlobsWrittenByOthersThatAreNotUtf16ReadAsUndecodable) {
  const struct {
    const char* what;
    Bytes blob;
  } rows[] = {
      {"odd size", {0x61, 0x00, 0x62}},
      {"unpaired high surrogate", {0x61, 0x00, 0x3d, 0xd8}},
      {"unpaired low surrogate", {0x00, 0xde, 0x61, 0x00}},
  };
  int n = 0;
  for (const auto& row : rows) {
    const auto svc = service(std::to_string(n++));
    store_directly("oauth-token." + svc, "oauth-token", row.blob);
    EXPECT_EQ(outcome(keychain::get(*store, pair(svc, "oauth-token"))), "Data is not UTF-8 encoded")
        << row.what;
    // Such an entry can still be replaced and removed.
    EXPECT_EQ(outcome(keychain::set(*store, with_secret(svc, "oauth-token", "ok"))), "= null");
    EXPECT_EQ(outcome(keychain::get(*store, pair(svc, "oauth-token"))), "= \"ok\"");
  }
}

TEST_F(KeychainStore, AWriteLeavesOneEntryWhereOtherProgramsLeftSeveral) {
  const auto svc = service();
  const auto target = "oauth-token." + svc;
  store_directly(target, "someone", keychain::encode_utf16le("a"));
  store_directly(target, "someone-else", keychain::encode_utf16le("b"));
  ASSERT_EQ(items_under(target).size(), 2u);
  ASSERT_EQ(outcome(keychain::set(*store, with_secret(svc, "oauth-token", "mine"))), "= null");
  const auto items = items_under(target);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].user, "oauth-token");
  EXPECT_EQ(items[0].blob, keychain::encode_utf16le("mine"));
}

}  // namespace
}  // namespace pellora
