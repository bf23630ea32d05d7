// The dispatcher of the host's seven commands with held tasks: names, rejections, and which
// thread each command's work is handed to.
#include "core/commands/host_commands.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/bridge/router.hpp"
#include "support/memory_store.hpp"
#include "support/replies.hpp"

namespace pellora {
namespace {

using Bytes = std::vector<unsigned char>;

using testing::MemoryStore;
using testing::Replies;

// Holds tasks until the test runs them, keeping apart what went to the pool and what went to a
// blocking worker.
class HeldExecutor final : public Executor {
 public:
  std::deque<std::function<void()>> pool, blocking;
  void spawn(std::function<void()> task) override { pool.push_back(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { blocking.push_back(std::move(task)); }
  void run_pool() {
    while (!pool.empty()) {
      auto t = std::move(pool.front());
      pool.pop_front();
      t();
    }
  }
};

struct Host {
  Replies replies;  // first, so tasks still held at the end settle into it as they are dropped
  HeldExecutor executor;
  MemoryStore store;
  CommandRouter router;
  Host() { router.set_host_commands(make_host_commands(executor, store)); }

  // Dispatches one call and runs whatever it queued on the pool; the outcome of the call.
  std::string call(const std::string& name, const Json& args) {
    router.dispatch(name, args, true, replies.reply_for(name));
    executor.run_pool();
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
  };
  for (const auto& row : rows) {
    Host host;
    EXPECT_EQ(host.call(row.name, Json::parse(row.args)), row.expected)
        << row.name << " " << row.args;
    // Refused before any work: no listener was ever handed to a blocking worker, nothing written.
    EXPECT_TRUE(host.executor.blocking.empty());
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

TEST(HostCommands, NetworkCommandsReturnAtOnceAndWorkOnThePool) {
  for (const char* name : {"http_get_json", "http_post_json", "http_post_form",
                           "await_oauth_callback", "cancel_oauth_callback"}) {
    Host host;
    // Even a call that will be refused is decoded on the pool, not in the dispatcher.
    host.router.dispatch(name, Json::object(), true, host.replies.reply_for(name));
    EXPECT_TRUE(host.replies.now().empty()) << name;
    EXPECT_EQ(host.executor.pool.size(), 1u) << name;
    host.executor.run_pool();
    EXPECT_EQ(host.replies.now().size(), 1u) << name;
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
  ASSERT_EQ(host.executor.pool.size(), 1u);
  host.executor.run_pool();
  EXPECT_TRUE(host.executor.pool.empty());
  EXPECT_EQ(host.executor.blocking.size(), 1u);
  EXPECT_TRUE(host.replies.now().empty());
  // The reply travels with the blocking task; dropping the task unrun still settles the call once.
  host.executor.blocking.clear();
  const auto settled = host.replies.now();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].outcome, "command ended without a reply");
}

}  // namespace
}  // namespace pellora
