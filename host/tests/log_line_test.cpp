// log_line: what reaches stderr is one clipped line without the queries of web addresses, and the
// command answers at once on the main loop.
#include "core/commands/log_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/bridge/router.hpp"
#include "core/commands/host_commands.hpp"
#include "support/held_executor.hpp"
#include "support/memory_store.hpp"
#include "support/replies.hpp"

namespace pellora {
namespace {

TEST(LogLine, FormatsOneLine) {
  const struct {
    const char* level;
    std::string text;
    std::string expected;
  } rows[] = {
      {"error", "Sync failed for slack: Slack sign-in has expired",
       "pellora: error: Sync failed for slack: Slack sign-in has expired"},
      {"warn", "AADSTS70008: expired.\r\nTrace ID: 255d\r\n\tTimestamp: 2016",
       "pellora: warn: AADSTS70008: expired. Trace ID: 255d Timestamp: 2016"},
      {"info", std::string("a\0b\x1b[31mred\x7f", 13), "pellora: info: a b [31mred"},
      {"error", "line\u2028separator", "pellora: error: line separator"},
      {"error", "bad \xff byte", "pellora: error: bad \xEF\xBF\xBD byte"},
      {"error",
       "could not reach https://slack.example/api/x?token=xoxp-1#frag and "
       "http://localhost:17653/callback?code=abc&state=s, done",
       "pellora: error: could not reach https://slack.example/api/x?… and "
       "http://localhost:17653/callback?… done"},
      {"error", "no address? fine # here", "pellora: error: no address? fine # here"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(log_line::format({row.level, row.text}), row.expected) << row.text;
  }
}

TEST(LogLine, ClipsToAWholeCharacter) {
  std::string text(log_line::kMaxTextBytes - 1, 'a');
  text += "é and more";
  const std::string line = log_line::format({"error", text});
  EXPECT_EQ(line, "pellora: error: " + std::string(log_line::kMaxTextBytes - 1, 'a') + "…");
}

struct Host {
  testing::Replies replies;
  testing::HeldExecutor executor;
  testing::HeldExecutor network;
  testing::MemoryStore store;
  CommandRouter router{executor, network};
  Host() { router.add(host_commands(store)); }
};

TEST(LogLine, AnswersNullAtOnceAndWritesToStderr) {
  Host host;
  ::testing::internal::CaptureStderr();
  host.router.dispatch("log_line", {{"level", "error"}, {"text", "one\ntwo"}}, true,
                       host.replies.reply_for("log"));
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "pellora: error: one two\n");
  EXPECT_TRUE(host.executor.pool.empty() && host.network.pool.empty());
  const auto settled = host.replies.now();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].outcome, "= null");
}

TEST(LogLine, RefusesAnUnknownLevelOrAMissingText) {
  const struct {
    Json args;
    const char* expected;
  } rows[] = {
      {{{"level", "debug"}, {"text", "x"}},
       "invalid args `level` for command `log_line`: invalid value: string \"debug\", expected "
       "`info`, `warn` or `error`"},
      {{{"level", "error"}},
       "invalid args `text` for command `log_line`: command log_line "
       "missing required key text"},
  };
  for (const auto& row : rows) {
    Host host;
    host.router.dispatch("log_line", row.args, true, host.replies.reply_for("log"));
    const auto settled = host.replies.now();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].outcome, row.expected);
    EXPECT_EQ(settled[0].code, ErrorCode::args_invalid);
  }
}

}  // namespace
}  // namespace pellora
