// The permission set: allowed and refused plug-in commands, and the open_url address patterns.
#include "core/bridge/acl.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>

#include "core/bridge/origin.hpp"
#include "core/bridge/router.hpp"
#include "core/commands/entry.hpp"
#include "core/plugins/notification_plugin.hpp"
#include "core/plugins/opener_plugin.hpp"
#include "core/sql/sql_plugin.hpp"
#include "support/held_executor.hpp"
#include "support/outcomes.hpp"

namespace pellora {
namespace {

class NoOpener final : public Opener {
 public:
  Result<void> open(const std::string&) override { return {}; }
};

class NoNotifier final : public Notifier {
 public:
  void set_activated(Activated) override {}
  void show(const std::string&, const std::string&) override {}
};

// The permission set is the command table: the plug-ins' own entries and the framework's
// commands granted beside them.
TEST(Acl, PluginCommandsAllowedAndRefused) {
  testing::HeldExecutor executor;
  NoOpener opener;
  NoNotifier notifier;
  CommandRouter router(executor);
  router.add_plugin(make_sql_plugin());
  router.add_plugin(make_opener_plugin(opener));
  router.add_plugin(make_notification_plugin(notifier));
  const struct {
    const char* name;
    bool allowed;
  } cases[] = {
      {"plugin:sql|load", true},
      {"plugin:sql|execute", true},
      {"plugin:sql|select", true},
      {"plugin:sql|close", true},
      {"plugin:notification|notify", true},
      {"plugin:notification|is_permission_granted", true},
      {"plugin:notification|request_permission", true},
      {"plugin:opener|open_url", true},
      {"plugin:window|title", true},
      {"plugin:window|close", false},
      {"plugin:window|hide", false},
      {"plugin:window|show", false},
      {"plugin:fs|read_file", false},
      {"plugin:shell|execute", false},
      {"plugin:opener|open_path", false},
      {"plugin:sql|LOAD", false},
      {"plugin:sql", false},
      {"plugin:|load", false},
      {"keychain_get", false},
  };
  for (const auto& c : cases) EXPECT_EQ(router.page_may_call(c.name), c.allowed) << c.name;
  EXPECT_EQ(
      acl_refusal("plugin:window|close"),
      (Error{ErrorCode::command_not_allowed, "Command plugin:window|close not allowed by ACL"}));
}

TEST(Acl, OpenUrlMatchesOnlyTheSignInPages) {
  constexpr std::array<std::string_view, 3> production = {
      "https://slack.com/*", "https://login.microsoftonline.com/*", "https://auth.atlassian.com/*"};
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://slack.com/oauth/v2/authorize?client_id=1&scope=a%20b", true},
      {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1", true},
      {"https://auth.atlassian.com/authorize?audience=api.atlassian.com", true},
      {"https://SLACK.com/", true},
      {"https://slack.com:443/x", true},
      {"https://slack.com:8443/x", false},
      {"http://slack.com/oauth", false},      // plain http
      {"mailto:someone@example.com", false},  // a mail link
      {"https://example.com/", false},        // an ordinary page
      {"https://slack.com.evil.example/", false},
      {"https://evil.example/?https://slack.com/", false},
      {"https://slack.com@evil.example/", false},  // user info hides the real host
      {"https://user@slack.com/", false},
      {"https://slack.com/a b", false},  // spaces and control characters
      {"https://slack.com/\n", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_matches_patterns(c.url, production), c.allowed) << c.url;
  }
  constexpr std::array<std::string_view, 1> sandbox = {"http://127.0.0.1:17701/*"};
  EXPECT_TRUE(url_matches_patterns("http://127.0.0.1:17701/oauth/v2/authorize?state=s", sandbox));
  EXPECT_FALSE(url_matches_patterns("http://127.0.0.1:17702/oauth", sandbox));
  EXPECT_FALSE(url_matches_patterns("http://127.0.0.1/oauth", sandbox));
  EXPECT_EQ(open_url_refusal("https://example.com/"),
            (Error{ErrorCode::url_not_allowed, "Not allowed to open url https://example.com/"}));
}

// A plug-in whose commands answer their own names, and that notes when it was initialised.
class Recorder final : public Plugin {
 public:
  Recorder(std::string name, std::vector<std::string> names, std::vector<std::string>* inits)
      : name_(std::move(name)), names_(std::move(names)), inits_(inits) {}
  std::string_view name() const override { return name_; }
  void init() override { inits_->push_back(name_); }
  std::vector<Command> commands() override {
    std::vector<Command> out;
    for (const auto& n : names_) {
      out.push_back(entry(n, Runs::main_loop, [n] { return Result<Json>(n); }));
    }
    return out;
  }

 private:
  std::string name_;
  std::vector<std::string> names_;
  std::vector<std::string>* inits_;
};

TEST(Router, ChecksEveryCallAgainstTheTableAndRoutesTheRest) {
  testing::HeldExecutor executor;
  CommandRouter router(executor);
  std::vector<std::string> inits;
  router.add_plugin(std::make_unique<Recorder>("sql", std::vector<std::string>{"load"}, &inits));
  router.add_plugin(std::make_unique<Recorder>("opener", std::vector<std::string>{}, &inits));
  router.add_plugin(std::make_unique<Recorder>("notification", std::vector<std::string>{}, &inits));
  router.add(entry("keychain_get", Runs::main_loop, [] { return Result<Json>(nullptr); }));
  int hidden_ran = 0;
  Command hidden = entry("host_only", Runs::main_loop, [&hidden_ran] {
    ++hidden_ran;
    return Result<Json>(nullptr);
  });
  hidden.page_may_call = false;
  router.add(std::move(hidden));
  router.init_plugins();
  EXPECT_EQ(inits, (std::vector<std::string>{"sql", "opener", "notification"}));

  using enum ErrorCode;
  const struct {
    const char* name;
    bool trusted;
    std::string outcome;
    std::optional<ErrorCode> code;
  } rows[] = {
      {"plugin:sql|load", true, R"(= "load")", {}},
      {"plugin:window|close", true, "Command plugin:window|close not allowed by ACL",
       command_not_allowed},
      {"plugin:fs|read_file", true, "Command plugin:fs|read_file not allowed by ACL",
       command_not_allowed},
      {"plugin:sql|drop", true, "Command plugin:sql|drop not allowed by ACL", command_not_allowed},
      {"plugin:sql", true, "Command plugin:sql not allowed by ACL", command_not_allowed},
      // Allowed but not provided here: the framework's own window plug-in is not part of this host.
      {"plugin:window|title", true, "Command plugin:window|title not found", command_not_found},
      // The host's own commands are entries like any other; unknown names are not found.
      {"keychain_get", true, "= null", {}},
      {"Keychain_get", true, "Command Keychain_get not found", command_not_found},
      // An entry the page may not call is refused to it like a name outside the set.
      {"host_only", true, "Command host_only not allowed by ACL", command_not_allowed},
      // Content we do not serve reaches nothing.
      {"plugin:sql|load", false, "Command plugin:sql|load not allowed by ACL", command_not_allowed},
      {"keychain_get", false, "Command keychain_get not allowed by ACL", command_not_allowed},
      {"nothing_at_all", false, "Command nothing_at_all not allowed by ACL", command_not_allowed},
  };
  for (const auto& row : rows) {
    Outcome out = failure(internal, "unsettled");
    router.dispatch(row.name, Json::object(), row.trusted, Reply([&](Outcome r) { out = r; }));
    EXPECT_EQ(testing::shown(out), row.outcome) << row.name << " trusted " << row.trusted;
    EXPECT_EQ(testing::error_code(out), row.code) << row.name << " trusted " << row.trusted;
  }
  EXPECT_EQ(hidden_ran, 0);
}

TEST(Router, AnEntryWithAHandlerReplacesAGrantedNameButNeverAnotherHandler) {
  testing::HeldExecutor executor;
  CommandRouter router(executor);
  EXPECT_TRUE(router.page_may_call("plugin:window|title"));
  router.add(entry("plugin:window|title", Runs::main_loop, [] { return Result<Json>("t"); }));
  Outcome out = failure(ErrorCode::internal, "unsettled");
  router.dispatch("plugin:window|title", Json::object(), true, Reply([&](Outcome r) { out = r; }));
  EXPECT_EQ(testing::shown(out), R"(= "t")");
  EXPECT_THROW(
      router.add(entry("plugin:window|title", Runs::main_loop, [] { return Result<Json>(1); })),
      std::logic_error);
}

// Only the origin the document came from is our own: a longer host, another port or scheme, or
// the other build's origin is somebody else's page.
TEST(Origin, OnlyTheDocumentsOwnOriginIsTrusted) {
  const struct {
    const char* uri;
    bool embedded, dev;
  } cases[] = {
      {"pellora://localhost/", true, false},
      {"pellora://localhost/index.html?x#y", true, false},
      {"pellora://localhost", false, false},  // no path yet: never a loaded document
      {"pellora://localhost.evil/", false, false},
      {"pellora://localhost:1420/", false, false},
      {"PELLORA://localhost/", false, false},
      {"http://localhost:1420/", false, true},
      {"http://localhost:1420/src/main.tsx", false, true},
      {"http://localhost:14200/", false, false},
      {"https://localhost:1420/", false, false},
      {"http://127.0.0.1:1420/", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  const AppContext embedded{"pellora://localhost/", false, {}};
  const AppContext dev{"http://localhost:1420/", true, {}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_origin(embedded, c.uri), c.embedded) << c.uri;
    EXPECT_EQ(is_own_origin(dev, c.uri), c.dev) << c.uri;
  }
}

}  // namespace
}  // namespace pellora
