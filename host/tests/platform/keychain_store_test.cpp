// Credential commands against the real Secret Service (gnome-keyring on the test session's bus).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

#include "core/commands/keychain.hpp"
#include "platform/linux/secret.store.hpp"
#include "support/outcomes.hpp"

namespace pellora {
namespace {

using Bytes = std::vector<unsigned char>;

// Written out here rather than shared with the backend: if the backend's schema name or
// attributes ever change, entries stored by earlier versions would be lost, and this must fail.
const SecretSchema kSchema = {"com.pellora.desktop.Credential",
                              SECRET_SCHEMA_NONE,
                              {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Table = std::unique_ptr<GHashTable, TableUnref>;

// One item as another program (or the user in Seahorse) sees it.
struct StoredItem {
  std::string label;
  std::string user;
  Bytes blob;
};

std::vector<StoredItem> items_under(const std::string& target) {
  Table attrs(secret_attributes_build(&kSchema, "target", target.c_str(), nullptr));
  GError* raw = nullptr;
  std::unique_ptr<GList, ListFree> found(secret_password_searchv_sync(
      &kSchema, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  EXPECT_EQ(error, nullptr) << error->message;
  std::vector<StoredItem> out;
  for (GList* l = found.get(); l; l = l->next) {
    auto* item = static_cast<SecretRetrievable*>(l->data);
    StoredItem s;
    std::unique_ptr<gchar, decltype(&g_free)> label(secret_retrievable_get_label(item), &g_free);
    s.label = label ? label.get() : "";
    Table item_attrs(secret_retrievable_get_attributes(item));
    const auto* user = static_cast<const char*>(g_hash_table_lookup(item_attrs.get(), "user"));
    s.user = user ? user : "";
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr));
    if (value) {
      gsize size = 0;
      const auto* data =
          reinterpret_cast<const unsigned char*>(secret_value_get(value.get(), &size));
      s.blob.assign(data, data + size);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Writes an item the way another program could, bypassing the commands' checks.
void store_directly(const std::string& target, const std::string& user, const Bytes& blob) {
  Table attrs(
      secret_attributes_build(&kSchema, "target", target.c_str(), "user", user.c_str(), nullptr));
  std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(
      reinterpret_cast<const char*>(blob.data()), static_cast<gssize>(blob.size()), "text/plain"));
  GError* raw = nullptr;
  secret_password_storev_binary_sync(&kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                     target.c_str(), value.get(), nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  ASSERT_EQ(error, nullptr) << error->message;
}

void clear_directly(const std::string& target) {
  Table attrs(secret_attributes_build(&kSchema, "target", target.c_str(), nullptr));
  secret_password_clearv_sync(&kSchema, attrs.get(), nullptr, nullptr);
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
