// The drafting key in the real Secret Service: saved with its server's origin, sent only there.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/drafting.hpp"
#include "core/commands/keychain.hpp"
#include "platform/linux/secret.store.hpp"
#include "support/http_server.hpp"
#include "support/outcomes.hpp"
#include "support/stored_secrets.hpp"

namespace pellora {
namespace {

using testing::Bytes;

const std::string kTarget = "api-key.pellora-drafting";

std::vector<testing::StoredItem> items() { return testing::stored_items(kTarget); }

void clear() { testing::clear_directly(kTarget); }

// As an earlier version of ours wrote the entry: no origin beside it.
void store_as_before(const std::string& key) {
  testing::store_directly(kTarget, "api-key", keychain::encode_utf16le(key),
                          "application/octet-stream");
}

class DraftingKeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    clear();
    for (auto* s : {&a, &b}) {
      s->handlers().Get("/v1/models", [this, s](const httplib::Request& req,
                                                httplib::Response& res) {
        std::lock_guard lock(m);
        received.push_back({s->port(), req.has_header("Authorization")
                                           ? std::optional(req.get_header_value("Authorization"))
                                           : std::nullopt});
        if (!req.has_header("Authorization")) {
          res.status = 401;
          res.set_content(R"({"error":{"message":"You didn't provide an API key.",)"
                          R"("type":"invalid_request_error","param":null,"code":null}})",
                          "application/json");
          return;
        }
        res.set_content(R"({"object":"list","data":[]})", "application/json");
      });
      s->start();
    }
  }
  void TearDown() override { clear(); }

  Outcome call(const std::string& name, const Json& args) {
    for (auto& command : table) {
      if (command.name != name) continue;
      auto bound = command.bind(args);
      if (!bound) return unexpected<Error>(bound.error());
      return (*bound)();
    }
    ADD_FAILURE() << "no command " << name;
    return failure(ErrorCode::internal, "no command");
  }
  Outcome models(const test::HttpServer& s) {
    return call("drafting_models", {{"baseUrl", s.url("/v1")}});
  }

  struct Received {
    int port;
    std::optional<std::string> authorization;
  };
  std::unique_ptr<SecretStore> store = make_secret_store();
  std::vector<Command> table = drafting::commands(*store, [](const std::string&, std::string) {});
  std::mutex m;
  std::vector<Received> received;
  test::HttpServer a;
  test::HttpServer b;
};

TEST_F(DraftingKeyStore, TheKeyIsSavedWithItsServerAndSentToNoOther) {
  const std::string key = "sk-proj-7Hq2";
  ASSERT_EQ(testing::shown(call("drafting_key_set", {{"key", key}, {"baseUrl", a.url("/v1/")}})),
            "= null");
  // The secret is the key as the keyring's own tools read it; the origin is an attribute beside.
  auto stored = items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].blob, keychain::encode_utf16le(key));
  EXPECT_EQ(stored[0].origin, a.url(""));
  EXPECT_EQ(testing::shown(call("drafting_key_present", Json::object())),
            "= " + Json({{"present", true}, {"savedFor", a.url("")}}).dump());

  EXPECT_TRUE(testing::as_tree(models(a)));
  const auto refused = models(b);
  EXPECT_EQ(testing::error_code(refused), ErrorCode::http_invalid_request);
  EXPECT_EQ(testing::error_text(refused),
            "The drafting key was saved for " + a.url("") + ", so it was not sent to " + b.url("") +
                ". To use it with this server, save the key again in Settings.");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].port, a.port());
  EXPECT_EQ(received[0].authorization, "Bearer " + key);
  EXPECT_EQ(received[1].port, b.port());
  EXPECT_EQ(received[1].authorization, std::nullopt);

  // Saved again for the other server, it goes there and no longer to the first.
  ASSERT_EQ(testing::shown(call("drafting_key_set", {{"key", key}, {"baseUrl", b.url("/v1")}})),
            "= null");
  stored = items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].origin, b.url(""));
  EXPECT_TRUE(testing::as_tree(models(b)));
  EXPECT_FALSE(testing::as_tree(models(a)));
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[2].authorization, "Bearer " + key);
  EXPECT_EQ(received[3].authorization, std::nullopt);

  ASSERT_EQ(testing::shown(call("drafting_key_set", {{"key", nullptr}})), "= null");
  EXPECT_TRUE(items().empty());
}

TEST_F(DraftingKeyStore, AKeyAnEarlierVersionStoredIsSentNowhereUntilSavedAgain) {
  store_as_before("sk-earlier");
  EXPECT_EQ(testing::shown(call("drafting_key_present", Json::object())),
            R"(= {"present":true,"savedFor":null})");
  EXPECT_EQ(testing::error_code(models(a)), ErrorCode::http_invalid_request);

  ASSERT_EQ(
      testing::shown(call("drafting_key_set", {{"key", "sk-earlier"}, {"baseUrl", a.url("/v1")}})),
      "= null");
  const auto stored = items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].origin, a.url(""));
  EXPECT_TRUE(testing::as_tree(models(a)));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].authorization, std::nullopt);
  EXPECT_EQ(received[1].authorization, "Bearer sk-earlier");
}

}  // namespace
}  // namespace pellora
