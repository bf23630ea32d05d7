// The host's own commands in the command table, with held tasks: names, rejections, and which
// thread each command's work is handed to.
#include "core/commands/host_commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bridge/router.hpp"
#include "core/commands/entry.hpp"
#include "support/held_executor.hpp"
#include "support/memory_store.hpp"
#include "support/replies.hpp"

namespace pellora {
namespace {

using Bytes = std::vector<unsigned char>;

using testing::HeldExecutor;
using testing::MemoryStore;
using testing::Replies;

struct Host {
  Replies replies;  // first, so tasks still held at the end settle into it as they are dropped
  HeldExecutor executor;
  HeldExecutor network;
  MemoryStore store;
  CommandRouter router{executor, network};
  Host() { router.add(host_commands(store)); }

  // Dispatches one call and runs whatever it queued on the pools; the outcome of the call.
  std::string call(const std::string& name, const Json& args) {
    router.dispatch(name, args, true, replies.reply_for(name));
    executor.run_pool();
    network.run_pool();
    const auto all = replies.now();
    return all.empty() ? "(unsettled)" : all.back().outcome;
  }
};

TEST(HostCommands, NamesMatchExactlyAndCaseSensitively) {
  for (const char* name :
       {"Keychain_get", "KEYCHAIN_GET", "keychain_get ", " keychain_get", "keychain-get",
        "keychainGet", "http_get_JSON", "await_oauth_callbacks", "", "keychain"}) {
    Host host;
    EXPECT_EQ(host.call(name, Json::object()), "Command " + std::string(name) + " not found");
    EXPECT_TRUE(host.executor.pool.empty() && host.executor.blocking.empty());
  }
}

TEST(HostCommands, BadArgumentsAreRejectedWithTheFirstFailingKeyInTableOrder) {
  const struct {
    const char* name;
    const char* args;
    const char* expected;
  } rows[] = {
      {"keychain_get", R"({"service":5,"account":"a"})",
       "invalid args `service` for command `keychain_get`: invalid type: integer `5`, expected a "
       "string"},
      {"keychain_get", R"({"service":"s"})",
       "invalid args `account` for command `keychain_get`: command keychain_get missing required "
       "key account"},
      {"keychain_set", R"({"service":"s"})",
       "invalid args `account` for command `keychain_set`: command keychain_set missing required "
       "key account"},
      {"keychain_set", R"({"account":null,"secret":"x"})",
       "invalid args `service` for command `keychain_set`: command keychain_set missing required "
       "key service"},
      {"keychain_set", R"({"service":"s","account":"a","secret":null})",
       "invalid args `secret` for command `keychain_set`: invalid type: null, expected a string"},
      {"keychain_delete", R"({"service":"s","account":["a"]})",
       "invalid args `account` for command `keychain_delete`: invalid type: sequence, expected a "
       "string"},
      {"http_get_json", R"({})",
       "invalid args `url` for command `http_get_json`: command http_get_json missing required key "
       "url"},
      {"http_get_json", R"({"url":"http://127.0.0.1:9/","bearerToken":7})",
       "invalid args `bearerToken` for command `http_get_json`: invalid type: integer `7`, "
       "expected a string"},
      {"http_post_json", R"({"url":"http://127.0.0.1:9/"})",
       "invalid args `body` for command `http_post_json`: command http_post_json missing required "
       "key body"},
      {"http_post_json", R"({"bearerToken":false})",
       "invalid args `url` for command `http_post_json`: command http_post_json missing required "
       "key url"},
      {"http_post_json", R"({"url":"http://127.0.0.1:9/","bearerToken":{}})",
       "invalid args `bearerToken` for command `http_post_json`: invalid type: map, expected a "
       "string"},
      {"http_post_form", R"({"url":"http://127.0.0.1:9/","form":{"a":"1","b":2}})",
       "invalid args `form` for command `http_post_form`: invalid type: integer `2`, expected a "
       "string"},
      {"http_post_form", R"({"url":"http://127.0.0.1:9/","form":null})",
       "invalid args `form` for command `http_post_form`: invalid type: null, expected a map"},
      {"http_post_form", R"({"url":1,"form":null})",
       "invalid args `url` for command `http_post_form`: invalid type: integer `1`, expected a "
       "string"},
      {"await_oauth_callback", R"({"port":70000})",
       "invalid args `port` for command `await_oauth_callback`: invalid value: integer `70000`, "
       "expected u16"},
      {"await_oauth_callback", R"({"port":"17652"})",
       "invalid args `port` for command `await_oauth_callback`: invalid type: string \"17652\", "
       "expected u16"},
      {"await_oauth_callback", R"({"port":-1})",
       "invalid args `port` for command `await_oauth_callback`: invalid value: integer `-1`, "
       "expected u16"},
      {"await_oauth_callback", R"({"port":null})",
       "invalid args `port` for command `await_oauth_callback`: invalid type: null, expected u16"},
      {"await_oauth_callback", R"({"Port":17652})",
       "invalid args `port` for command `await_oauth_callback`: command await_oauth_callback "
       "missing required key port"},
      {"cancel_oauth_callback", R"({"port":65536})",
       "invalid args `port` for command `cancel_oauth_callback`: invalid value: integer `65536`, "
       "expected u16"},
      {"cancel_oauth_callback", "{}",
       "invalid args `port` for command `cancel_oauth_callback`: command cancel_oauth_callback "
       "missing required key port"},
      {"http_request", R"({"url":"http://127.0.0.1:9/"})",
       "invalid args `method` for command `http_request`: command http_request missing required "
       "key method"},
      {"http_request", R"({"method":"get","url":"http://127.0.0.1:9/"})",
       "invalid args `method` for command `http_request`: invalid value: string \"get\", "
       "expected `GET` or `POST`"},
      {"http_request", R"({"method":"PUT"})",
       "invalid args `method` for command `http_request`: invalid value: string \"PUT\", "
       "expected `GET` or `POST`"},
      {"http_request", R"({"method":"GET"})",
       "invalid args `url` for command `http_request`: command http_request missing required key "
       "url"},
      {"http_request", R"({"method":"POST","url":"u","bearerToken":1})",
       "invalid args `bearerToken` for command `http_request`: invalid type: integer `1`, expected "
       "a string"},
      {"http_request", R"({"method":"GET","url":"u","json":{}})",
       "invalid args `json` for command `http_request`: a GET sends no body"},
      {"http_request", R"({"method":"GET","url":"u","form":{}})",
       "invalid args `form` for command `http_request`: a GET sends no body"},
      {"http_request", R"({"method":"POST","url":"u","json":1,"form":{"a":"b"}})",
       "invalid args `form` for command `http_request`: a request sends json or form, not both"},
      {"http_request", R"({"method":"POST","url":"u","form":{"a":1}})",
       "invalid args `form` for command `http_request`: invalid type: integer `1`, expected a "
       "string"},
      {"http_request", R"({"method":"POST","url":"u","form":"a=b"})",
       "invalid args `form` for command `http_request`: invalid type: string \"a=b\", expected a "
       "map"},
      {"http_request", R"({"method":"GET","url":"u","maxBytes":0})",
       "invalid args `maxBytes` for command `http_request`: invalid value: integer `0`, expected a "
       "whole number of bytes from 1 to 16777216"},
      {"http_request", R"({"method":"GET","url":"u","maxBytes":-5})",
       "invalid args `maxBytes` for command `http_request`: invalid value: integer `-5`, expected "
       "a whole number of bytes from 1 to 16777216"},
      {"http_request", R"({"method":"GET","url":"u","maxBytes":16777217})",
       "invalid args `maxBytes` for command `http_request`: invalid value: integer `16777217`, "
       "expected a whole number of bytes from 1 to 16777216"},
      {"http_request", R"({"method":"GET","url":"u","maxBytes":1.5})",
       "invalid args `maxBytes` for command `http_request`: invalid value: floating point `1.5`, "
       "expected a whole number of bytes from 1 to 16777216"},
      {"http_request", R"({"method":"GET","url":"u","maxBytes":"1024"})",
       "invalid args `maxBytes` for command `http_request`: invalid type: string \"1024\", "
       "expected a whole number of bytes from 1 to 16777216"},
  };
  for (const auto& row : rows) {
    Host host;
    host.router.dispatch(row.name, Json::parse(row.args), true, host.replies.reply_for(row.name));
    // Refused in the dispatcher, before any work: the answer is there when it returns, nothing
    // was handed to the pool or a blocking worker, nothing written.
    const auto settled = host.replies.now();
    ASSERT_EQ(settled.size(), 1u) << row.name << " " << row.args;
    EXPECT_EQ(settled[0].outcome, row.expected) << row.name << " " << row.args;
    EXPECT_EQ(settled[0].code, ErrorCode::args_invalid) << row.name << " " << row.args;
    EXPECT_TRUE(host.executor.pool.empty());
    EXPECT_TRUE(host.executor.blocking.empty());
    EXPECT_TRUE(host.network.pool.empty());
    EXPECT_EQ(host.store.writes, 0);
  }
}

TEST(HostCommands, CredentialCallsRunOffTheCallersThreadOneAtATimeInArrivalOrder) {
  Host host;
  host.router.dispatch("keychain_set",
                       {{"service", "s"}, {"account", "a"}, {"secret", "t"}, {"extra", 1}}, true,
                       host.replies.reply_for("set"));
  host.router.dispatch("keychain_get", {{"service", "s"}, {"account", "a"}, {"secret", "ignored"}},
                       true, host.replies.reply_for("get"));
  host.router.dispatch("keychain_delete", {{"service", "s"}, {"account", "a"}}, true,
                       host.replies.reply_for("del"));
  host.router.dispatch("keychain_get", {{"service", "s"}, {"account", "a"}}, true,
                       host.replies.reply_for("gone"));
  // A store call may wait on an unlock prompt: nothing touched the store on the dispatching
  // thread, nothing holds a pool worker, and one blocking worker drains the calls in order.
  EXPECT_TRUE(host.replies.now().empty());
  EXPECT_EQ(host.store.writes, 0);
  EXPECT_TRUE(host.executor.pool.empty());
  ASSERT_EQ(host.executor.blocking.size(), 1u);
  host.executor.blocking.front()();
  const auto settled = host.replies.now();
  ASSERT_EQ(settled.size(), 4u);
  EXPECT_EQ(settled[0].call + settled[0].outcome, "set= null");
  EXPECT_EQ(settled[1].call + settled[1].outcome, "get= \"t\"");
  EXPECT_EQ(settled[2].call + settled[2].outcome, "del= null");
  EXPECT_EQ(settled[3].call + settled[3].outcome, "gone= null");
  EXPECT_EQ(host.store.writes, 1);

  // Once drained, the next call starts a worker of its own.
  host.router.dispatch("keychain_get", {{"service", "s"}, {"account", "a"}}, true,
                       host.replies.reply_for("late"));
  EXPECT_EQ(host.executor.blocking.size(), 2u);
}

TEST(HostCommands, NetworkCommandsReturnAtOnceAndWorkOffTheCallersThread) {
  // Port 9 (discard) on loopback: nothing listens, so a request that does run ends at once.
  const Json url = "http://127.0.0.1:9/";
  // Exchanges with services go to the network workers, so one that never answers cannot hold up
  // the store's pool; the OAuth wait gets a blocking worker of its own.
  enum class Where { pool, network, blocking };
  const struct {
    const char* name;
    Json args;
    Where where;
  } rows[] = {
      {"http_get_json", {{"url", url}}, Where::network},
      {"http_post_json", {{"url", url}, {"body", nullptr}}, Where::network},
      {"http_post_form", {{"url", url}, {"form", Json::object()}}, Where::network},
      {"http_request", {{"method", "GET"}, {"url", url}, {"maxBytes", 1}}, Where::network},
      {"http_request",
       {{"method", "POST"}, {"url", url}, {"json", nullptr}, {"form", nullptr}},
       Where::network},
      {"cancel_oauth_callback", {{"port", 17652}}, Where::pool},
      {"await_oauth_callback", {{"port", 17652}}, Where::blocking},
  };
  for (const auto& row : rows) {
    Host host;
    host.router.dispatch(row.name, row.args, true, host.replies.reply_for(row.name));
    // The dispatcher only decoded: no answer yet, the work waits on its thread.
    EXPECT_TRUE(host.replies.now().empty()) << row.name;
    EXPECT_EQ(host.executor.pool.size(), row.where == Where::pool ? 1u : 0u) << row.name;
    EXPECT_EQ(host.network.pool.size(), row.where == Where::network ? 1u : 0u) << row.name;
    EXPECT_EQ(host.executor.blocking.size(), row.where == Where::blocking ? 1u : 0u) << row.name;
    if (row.where == Where::blocking) continue;
    host.executor.run_pool();
    host.network.run_pool();
    const auto settled = host.replies.now();
    ASSERT_EQ(settled.size(), 1u) << row.name;
    if (row.where == Where::network) {
      EXPECT_EQ(settled[0].outcome, "error sending request for url (http://127.0.0.1:9/)");
    }
  }
}

TEST(HostCommands, CancellingWhereNothingWaitsAnswersFalse) {
  Host host;
  EXPECT_EQ(host.call("cancel_oauth_callback", {{"port", 17652}}), "= false");
}

TEST(HostCommands, TheOAuthWaitGoesToABlockingWorkerNotThePool) {
  Host host;
  host.router.dispatch("await_oauth_callback", {{"port", 17652}}, true,
                       host.replies.reply_for("oauth"));
  EXPECT_TRUE(host.executor.pool.empty());
  EXPECT_EQ(host.executor.blocking.size(), 1u);
  EXPECT_TRUE(host.replies.now().empty());
  // The reply travels with the blocking task; dropping the task unrun still settles the call once.
  host.executor.blocking.clear();
  const auto settled = host.replies.now();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].outcome, "command ended without a reply");
  EXPECT_EQ(settled[0].code, ErrorCode::internal);
}

// Whatever a handler throws settles its call as internal, on whichever thread it ran.
TEST(HostCommands, AThrowingHandlerStillSettlesItsCallOnce) {
  for (const Runs runs :
       {Runs::main_loop, Runs::pool, Runs::network, Runs::credentials, Runs::blocking}) {
    Host host;
    host.router.add(
        entry("throws", runs, []() -> Result<Json> { throw std::runtime_error("boom"); }));
    host.router.dispatch("throws", Json::object(), true, host.replies.reply_for("throws"));
    host.executor.run_pool();
    host.executor.run_blocking();
    host.network.run_pool();
    const auto settled = host.replies.now();
    ASSERT_EQ(settled.size(), 1u) << static_cast<int>(runs);
    EXPECT_EQ(settled[0].outcome, "boom");
    EXPECT_EQ(settled[0].code, ErrorCode::internal);
  }
}

}  // namespace
}  // namespace pellora
