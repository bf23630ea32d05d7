// Credential commands over an in-memory store: limits, the UTF-16LE form, strict decoding, errors.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/commands/keychain.hpp"
#include "support/memory_store.hpp"
#include "support/outcomes.hpp"

namespace pellora {
namespace {

using Bytes = std::vector<unsigned char>;

using testing::MemoryStore;

using testing::error_code;

// "= <json>" for a success, the error text for a failure.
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

// The UTF-16LE bytes of an ASCII text, spelled out without the encoder under test.
Bytes ascii_utf16le(std::string_view ascii) {
  Bytes out;
  for (const char c : ascii) out.insert(out.end(), {static_cast<unsigned char>(c), 0x00});
  return out;
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(KeychainCommands, SecretsAreStoredAsUtf16LowByteFirstAndReadBackExactly) {
  const struct {
    std::string secret;
    Bytes blob;
  } rows[] = {
      {"", {}},
      {"Ab", {0x41, 0x00, 0x62, 0x00}},
      {"é€", {0xe9, 0x00, 0xac, 0x20}},
      {"𝄞", {0x34, 0xd8, 0x1e, 0xdd}},  // outside the BMP: a surrogate pair
      {"a\U0010FFFFb", {0x61, 0x00, 0xff, 0xdb, 0xff, 0xdf, 0x62, 0x00}},
      {std::string("x\0y", 3), {0x78, 0x00, 0x00, 0x00, 0x79, 0x00}},
      {R"({"accessToken":"xoxp-1"})", ascii_utf16le(R"({"accessToken":"xoxp-1"})")},
  };
  for (const auto& row : rows) {
    MemoryStore store;
    ASSERT_EQ(
        outcome(keychain::set(store, with_secret("pellora-slack", "oauth-token", row.secret))),
        "= null");
    ASSERT_EQ(store.entries.size(), 1u);
    const auto& [target, entry] = *store.entries.begin();
    EXPECT_EQ(target, "oauth-token.pellora-slack");
    EXPECT_EQ(entry.user, "oauth-token");
    EXPECT_EQ(entry.blob, row.blob) << row.secret;
    EXPECT_EQ(outcome(keychain::get(store, pair("pellora-slack", "oauth-token"))),
              "= " + Json(row.secret).dump());
  }
}

TEST(KeychainCommands, LimitsAreCheckedInBytesBeforeTheStoreIsCalled) {
  const std::string user_limit = "Attribute 'user' is longer than platform limit of 513 chars";
  const std::string target_limit =
      "Attribute 'target' is longer than platform limit of 32767 chars";
  const std::string secret_limit =
      "Attribute 'password encoded as UTF-16' is longer than platform limit of 65536 chars";
  const struct {
    const char* what;
    std::string service, account, secret;
    std::string set_outcome;  // get and delete share the attribute checks but not the secret's
  } rows[] = {
      {"account at its limit", "s", std::string(513, 'a'), "x", "= null"},
      {"account one byte over", "s", std::string(514, 'a'), "x", user_limit},
      {"account over in bytes, not characters", "s", repeat("é", 257), "x", user_limit},
      {"target at its limit", std::string(32765, 's'), "a", "x", "= null"},
      {"target one byte over", std::string(32766, 's'), "a", "x", target_limit},
      {"secret at its limit", "s", "a", std::string(32768, 'x'), "= null"},
      {"secret one unit over", "s", "a", std::string(32769, 'x'), secret_limit},
      {"two-byte UTF-8 is one unit", "s", "a", repeat("é", 32768), "= null"},
      {"outside the BMP is two units", "s", "a", repeat("𝄞", 16384), "= null"},
      {"outside the BMP, one over", "s", "a", repeat("𝄞", 16384) + "x", secret_limit},
      {"the account is checked before the secret", "s", std::string(514, 'a'),
       std::string(32769, 'x'), user_limit},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryStore store;
    const auto set = keychain::set(store, with_secret(row.service, row.account, row.secret));
    EXPECT_EQ(outcome(set), row.set_outcome);
    const bool refused = row.set_outcome != "= null";
    EXPECT_EQ(store.calls, refused ? 0 : 1);
    if (refused) {
      EXPECT_EQ(error_code(set), ErrorCode::keyring_too_long);
    }

    const bool attribute_refused = row.set_outcome == user_limit || row.set_outcome == target_limit;
    MemoryStore other;
    const auto got = keychain::get(other, pair(row.service, row.account));
    const auto deleted = keychain::remove(other, pair(row.service, row.account));
    EXPECT_EQ(outcome(got), attribute_refused ? row.set_outcome : "= null");
    EXPECT_EQ(outcome(deleted), attribute_refused ? row.set_outcome : "= null");
    if (attribute_refused) {
      EXPECT_EQ(error_code(got), ErrorCode::keyring_too_long);
      EXPECT_EQ(error_code(deleted), ErrorCode::keyring_too_long);
    }
    EXPECT_EQ(other.calls, attribute_refused ? 0 : 2);
  }
}

TEST(KeychainCommands, BlobsThatAreNotWellFormedUtf16AreRefused) {
  const std::string refused = "Data is not UTF-8 encoded";
  const struct {
    const char* what;
    Bytes blob;
    std::string expected;
  } rows[] = {
      {"one byte", {0x41}, refused},
      {"odd size after a whole unit", {0x41, 0x00, 0x42}, refused},
      {"lone high surrogate at the end", {0x41, 0x00, 0x34, 0xd8}, refused},
      {"high surrogate before a plain unit", {0x34, 0xd8, 0x41, 0x00}, refused},
      {"lone low surrogate", {0x1e, 0xdd}, refused},
      {"pair in the wrong order", {0x1e, 0xdd, 0x34, 0xd8}, refused},
      {"two high surrogates", {0x34, 0xd8, 0x34, 0xd8, 0x1e, 0xdd}, refused},
      {"empty", {}, "= \"\""},
      {"big-endian bytes read as little-endian", {0x00, 0x41}, "= \"\u4100\""},
      {"a proper pair", {0x3d, 0xd8, 0x00, 0xde}, "= \"\U0001F600\""},
  };
  for (const auto& row : rows) {
    MemoryStore store;
    store.entries["oauth-token.pellora-jira"] = {"oauth-token", row.blob};
    const auto got = keychain::get(store, pair("pellora-jira", "oauth-token"));
    EXPECT_EQ(outcome(got), row.expected) << row.what;
    if (row.expected == refused) {
      EXPECT_EQ(error_code(got), ErrorCode::keyring_undecodable) << row.what;
    }
  }
}

TEST(KeychainCommands, MissingEntriesReadAsNullAndDeleteSucceeds) {
  MemoryStore store;
  EXPECT_EQ(outcome(keychain::get(store, pair("pellora-outlook", "oauth-token"))), "= null");
  EXPECT_EQ(outcome(keychain::remove(store, pair("pellora-outlook", "oauth-token"))), "= null");
  EXPECT_EQ(outcome(keychain::set(store, with_secret("pellora-outlook", "oauth-token", "t"))),
            "= null");
  EXPECT_EQ(outcome(keychain::remove(store, pair("pellora-outlook", "oauth-token"))), "= null");
  EXPECT_EQ(outcome(keychain::get(store, pair("pellora-outlook", "oauth-token"))), "= null");
}

TEST(KeychainCommands, StoreFailuresReachThePageUnchanged) {
  const struct {
    Error error;
    const char* text;
  } rows[] = {
      {secure_storage_unreachable("no service"),
       "Couldn't access platform secure storage: no service"},
      {secure_storage_locked("the unlock prompt was dismissed"),
       "Couldn't access platform secure storage: the keyring is locked (the unlock prompt was "
       "dismissed)"},
      {secure_storage_failure("No such secret item"),
       "Platform secure storage failure: No such secret item"},
  };
  for (const auto& row : rows) {
    MemoryStore store;
    store.fail_with = row.error;
    EXPECT_EQ(row.error.message, row.text);
    for (const auto& r :
         {keychain::set(store, with_secret("s", "a", "x")), keychain::get(store, pair("s", "a")),
          keychain::remove(store, pair("s", "a"))}) {
      ASSERT_FALSE(r.has_value()) << row.text;
      EXPECT_EQ(r.error(), row.error);
    }
  }
  EXPECT_EQ(secure_storage_unreachable("x").code, ErrorCode::keyring_unavailable);
  EXPECT_EQ(secure_storage_locked("x").code, ErrorCode::keyring_locked);
  EXPECT_EQ(secure_storage_failure("x").code, ErrorCode::keyring_error);
}

TEST(KeychainCommands, ArgumentsAreDecodedBeforeLimitsAndExtraKeysIgnored) {
  MemoryStore store;
  store.entries["a.s"] = {"a", ascii_utf16le("kept")};
  // A read that also names a secret reads and writes nothing else.
  EXPECT_EQ(outcome(keychain::get(store, with_secret("s", "a", "other"))), "= \"kept\"");
  EXPECT_EQ(store.entries["a.s"].blob, ascii_utf16le("kept"));
  // A too-long account does not hide a missing secret: decoding comes first.
  EXPECT_EQ(outcome(keychain::set(store, pair("s", std::string(600, 'a')))),
            "invalid args `secret` for command `keychain_set`: command keychain_set missing "
            "required key secret");
}

}  // namespace
}  // namespace pellora
