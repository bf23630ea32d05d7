// The tray's count: what it says for a count, and the page's command that sets it, decoded
// strictly and carried out at once on the main loop.
#include "core/commands/tray_count.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bridge/router.hpp"
#include "support/held_executor.hpp"
#include "support/replies.hpp"

namespace pellora {
namespace {

using testing::HeldExecutor;
using testing::Replies;

struct RecordingTray final : Tray {
  std::vector<std::uint64_t> shown;
  std::string create(TrayActions) override { return {}; }
  void show_waiting(std::uint64_t count) override { shown.push_back(count); }
  void remove_files() override {}
};

struct Host {
  Replies replies;
  HeldExecutor executor;
  HeldExecutor network;
  RecordingTray tray;
  CommandRouter router{executor, network};
  Host() { router.add(tray_commands(tray)); }

  // Dispatches one call without running any worker: a main-loop command settles right here.
  std::string call(const std::string& args) {
    router.dispatch("tray_set_count", Json::parse(args), true, replies.reply_for("count"));
    const auto all = replies.now();
    return all.empty() ? "(unsettled)" : all.back().outcome;
  }
};

TEST(TrayCount, SaysWhatTriageSaysAndStaysThePlainNameWhenNothingWaits) {
  const struct {
    std::uint64_t count;
    const char* tooltip;
    const char* label;
  } rows[] = {
      {0, "Pellora", ""},
      {1, "Pellora \u2014 1 things are waiting for you.", "1"},
      {3, "Pellora \u2014 3 things are waiting for you.", "3"},
      {4294967295u, "Pellora \u2014 4294967295 things are waiting for you.", "4294967295"},
  };
  for (const auto& row : rows) {
    const auto texts = tray_count_texts(row.count);
    EXPECT_EQ(texts.tooltip, row.tooltip) << row.count;
    EXPECT_EQ(texts.label, row.label) << row.count;
  }
}

TEST(TrayCount, AWholeNumberInRangeReachesTheTrayAtOnceOnTheMainLoop) {
  const struct {
    const char* args;
    std::uint64_t shown;
  } rows[] = {
      {R"({"count":0})", 0},
      {R"({"count":3})", 3},
      {R"({"count":3.0})", 3},
      {R"({"count":4294967295,"label":"ignored"})", 4294967295u},
  };
  for (const auto& row : rows) {
    Host host;
    EXPECT_EQ(host.call(row.args), "= null") << row.args;
    EXPECT_EQ(host.tray.shown, std::vector<std::uint64_t>{row.shown}) << row.args;
    EXPECT_TRUE(host.executor.pool.empty() && host.executor.blocking.empty());
  }
}

TEST(TrayCount, AnythingElseIsRefusedAndTheTrayKeepsWhatItSaid) {
  const std::string expected = "expected a whole number from 0 to 4294967295";
  const std::string prefix = "invalid args `count` for command `tray_set_count`: ";
  const struct {
    const char* args;
    std::string error;
  } rows[] = {
      {"{}", "command tray_set_count missing required key count"},
      {R"({"Count":3})", "command tray_set_count missing required key count"},
      {R"({"count":null})", "invalid type: null, " + expected},
      {R"({"count":"3"})", "invalid type: string \"3\", " + expected},
      {R"({"count":true})", "invalid type: boolean `true`, " + expected},
      {R"({"count":[3]})", "invalid type: sequence, " + expected},
      {R"({"count":-1})", "invalid value: integer `-1`, " + expected},
      {R"({"count":2.5})", "invalid value: floating point `2.5`, " + expected},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, " + expected},
      {R"({"count":1e300})", "invalid value: floating point `1e300`, " + expected},
  };
  for (const auto& row : rows) {
    Host host;
    EXPECT_EQ(host.call(row.args), prefix + row.error) << row.args;
    EXPECT_TRUE(host.tray.shown.empty()) << row.args;
  }
}

}  // namespace
}  // namespace pellora
