// The permission set: allowed and refused plug-in commands, and the open_url address patterns.
#include "core/bridge/acl.hpp"

#include <gtest/gtest.h>

#include <array>

#include "core/bridge/origin.hpp"
#include "core/bridge/router.hpp"

namespace pellora {
namespace {

TEST(Acl, PluginCommandsAllowedAndRefused) {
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
  for (const auto& c : cases) EXPECT_EQ(plugin_command_allowed(c.name), c.allowed) << c.name;
  EXPECT_EQ(acl_refusal("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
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
            "Not allowed to open url https://example.com/");
}

// A plug-in that records what reaches it, and when it was initialised into a shared list.
class Recorder final : public Plugin {
 public:
  explicit Recorder(std::string name, std::vector<std::string>* inits = nullptr)
      : name_(std::move(name)), inits_(inits) {}
  std::string_view name() const override { return name_; }
  void init() override {
    if (inits_) inits_->push_back(name_);
  }
  bool handle(std::string_view command, const Json&, const Reply& reply) override {
    if (command == "missing") return false;
    reply.ok(std::string(command));
    return true;
  }

 private:
  std::string name_;
  std::vector<std::string>* inits_;
};

class Host final : public HostCommands {
 public:
  bool dispatch(std::string_view name, const Json&, const Reply& reply) override {
    if (name != "keychain_get") return false;
    reply.ok(nullptr);
    return true;
  }
};

CommandResult call(CommandRouter& router, const std::string& name, bool trusted = true) {
  CommandResult out = CommandResult::failure("unsettled");
  router.dispatch(name, Json::object(), trusted,
                  Reply([&](CommandResult r) { out = std::move(r); }));
  return out;
}

TEST(Router, ChecksPluginCallsAndRoutesTheRest) {
  CommandRouter router;
  std::vector<std::string> inits;
  router.add_plugin(std::make_unique<Recorder>("sql", &inits));
  router.add_plugin(std::make_unique<Recorder>("opener", &inits));
  router.add_plugin(std::make_unique<Recorder>("notification", &inits));
  router.set_host_commands(std::make_unique<Host>());
  router.init_plugins();
  EXPECT_EQ(inits, (std::vector<std::string>{"sql", "opener", "notification"}));

  EXPECT_EQ(call(router, "plugin:sql|load").value, "load");
  EXPECT_EQ(call(router, "plugin:window|close").error,
            "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(call(router, "plugin:fs|read_file").error,
            "Command plugin:fs|read_file not allowed by ACL");
  // Allowed but not registered here: the framework's own window plug-in is not part of this host.
  EXPECT_EQ(call(router, "plugin:window|title").error, "Command plugin:window|title not found");
  // The host's own commands need no permission entry; unknown names are not found.
  EXPECT_TRUE(call(router, "keychain_get").ok);
  EXPECT_EQ(call(router, "Keychain_get").error, "Command Keychain_get not found");
  // Content we do not serve reaches nothing.
  EXPECT_EQ(call(router, "plugin:sql|load", false).error,
            "Command plugin:sql|load not allowed by ACL");
  EXPECT_EQ(call(router, "keychain_get", false).error, "Command keychain_get not allowed by ACL");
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
