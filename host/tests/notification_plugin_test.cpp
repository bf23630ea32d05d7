// The notification plug-in's commands through the router: answers, argument rejections, and what
// reaches the notifier.
#include "core/plugins/notification_plugin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/router.hpp"
#include "support/held_executor.hpp"
#include "support/outcomes.hpp"

namespace pellora {
namespace {

class FakeNotifier final : public Notifier {
 public:
  void set_activated(Activated activated) override { activated_ = std::move(activated); }
  void show(const std::string& title, const std::string& body) override {
    shown.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  Activated activated_;
};

struct Fixture {
  FakeNotifier notifier;
  testing::HeldExecutor executor;
  CommandRouter router{executor};
  Fixture() { router.add_plugin(make_notification_plugin(notifier)); }

  // "= <json>" for a success, the error text otherwise. The answer must be there when dispatch
  // returns: nothing in these commands waits for the desktop or leaves the main loop.
  std::string call(const std::string& command, const Json& args = Json::object()) {
    Outcome out = failure(ErrorCode::internal, "unsettled");
    router.dispatch("plugin:notification|" + command, args, true,
                    Reply([&](Outcome r) { out = std::move(r); }));
    EXPECT_TRUE(executor.pool.empty() && executor.blocking.empty()) << command;
    last_code = testing::error_code(out);
    return testing::shown(out);
  }
  std::optional<ErrorCode> last_code;
};

TEST(NotificationPlugin, PermissionIsAlwaysGrantedWithoutAsking) {
  Fixture f;
  EXPECT_EQ(f.call("is_permission_granted"), "= true");
  EXPECT_EQ(f.call("request_permission"), R"(= "granted")");
  // Arguments are not read: whatever the page sends, the answer stands.
  EXPECT_EQ(f.call("is_permission_granted", Json::parse(R"({"x":[1]})")), "= true");
  EXPECT_EQ(f.call("request_permission", nullptr), R"(= "granted")");
  EXPECT_TRUE(f.notifier.shown.empty());
  EXPECT_EQ(f.call("permission_state"),
            "Command plugin:notification|permission_state not allowed by ACL");
  EXPECT_EQ(f.last_code, ErrorCode::command_not_allowed);
}

TEST(NotificationPlugin, NotifyHandsTitleAndBodyOverAndAnswersNull) {
  Fixture f;
  EXPECT_EQ(f.call("notify", Json::parse(R"({"options":{"title":"1 new thing needs you",
                                             "body":"#design · Ana"}})")),
            "= null");
  // Keys the command does not read are ignored; a body that is null or absent is empty.
  EXPECT_EQ(f.call("notify", Json::parse(R"({"options":{"title":"T","body":null,"icon":"x"},
                                             "extra":5})")),
            "= null");
  EXPECT_EQ(f.call("notify", Json::parse(R"({"options":{"title":"","body":""}})")), "= null");
  EXPECT_EQ(f.call("notify", Json::parse(R"({"options":{"title":"<b>x</b>"}})")), "= null");
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(
      f.notifier.shown,
      (Shown{{"1 new thing needs you", "#design · Ana"}, {"T", ""}, {"", ""}, {"<b>x</b>", ""}}));
}

TEST(NotificationPlugin, BadOptionsAreRejectedInTheDecodersWordsAndShowNothing) {
  Fixture f;
  const std::string prefix = "invalid args `options` for command `notify`: ";
  const struct {
    const char* args;
    std::string error;
  } rows[] = {
      {R"({})", prefix + "command notify missing required key options"},
      {R"({"Options":{"title":"t"}})", prefix + "command notify missing required key options"},
      {R"(null)", prefix + "command notify missing required key options"},
      {R"({"options":null})", prefix + "invalid type: null, expected a map"},
      {R"({"options":"t"})", prefix + "invalid type: string \"t\", expected a map"},
      {R"({"options":["t","b"]})", prefix + "invalid type: sequence, expected a map"},
      {R"({"options":{}})", prefix + "missing field `title`"},
      {R"({"options":{"body":"b"}})", prefix + "missing field `title`"},
      {R"({"options":{"title":null,"body":"b"}})",
       prefix + "invalid type: null, expected a string"},
      {R"({"options":{"title":5}})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"options":{"title":"t","body":false}})",
       prefix + "invalid type: boolean `false`, expected a string"},
      {R"({"options":{"title":"t","body":{"text":"b"}}})",
       prefix + "invalid type: map, expected a string"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(f.call("notify", Json::parse(row.args)), row.error);
    EXPECT_EQ(f.last_code, ErrorCode::args_invalid) << row.args;
  }
  EXPECT_TRUE(f.notifier.shown.empty());
}

}  // namespace
}  // namespace pellora
