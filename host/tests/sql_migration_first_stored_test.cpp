// The migration that records when each mention was first stored, applied to stores that earlier
// builds filled: the time it gives the rows there and where it starts the notifications' mark.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <span>
#include <string>

#include "core/sql/migrations.hpp"
#include "support/sqlite_text.hpp"

namespace pellora::test {
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

using testing::exec;
using testing::rows;

// The clock as the store writes it, "YYYY-MM-DDTHH:MM:SS.sssZ".
std::string now_text() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string mention(const std::string& id, const std::string& status, const std::string& created) {
  return "insert into mentions (id, connector_id, source, author, context_title, snippet, "
         "full_context, url, urgency_bucket, status, created_at, updated_at) values ('" +
         id + "', 'outlook', 'outlook', 'Dana', 'Budget', 'hi', 'hi', '', 'today', '" + status +
         "', '" + created + "', '2024-05-02T10:00:00.000Z');";
}

TEST(FirstStoredMigration, RowsTakeTheirSourcesTimeAndTheMarkStartsWhereTheCadenceLeftOff) {
  const auto all = store_migrations().at("sqlite:pellora.db");
  ASSERT_GE(all.size(), 4u);
  ASSERT_EQ(all[3].description, "mentions_first_stored");
  constexpr auto kNow = "now";
  const struct {
    const char* name;
    const char* preferences;  // rows of (key, value), or empty
    const char* mark;         // notifiedThrough afterwards; kNow for the moment of migrating
  } cases[] = {
      {"real time: everything stored so far has had its turn",
       "('digestCadence', 'realtime'), ('lastDigestSentAt', '2024-04-01T09:00:00.000Z')", kNow},
      {"digests: the next one holds what came after the last slot",
       "('digestCadence', 'twice_daily'), ('lastDigestSentAt', '2024-05-01T07:00:00.000Z')",
       "2024-05-01T07:00:00.000Z"},
      {"the default cadence with a digest sent", "('lastDigestSentAt', '2024-05-01T14:00:00.000Z')",
       "2024-05-01T14:00:00.000Z"},
      {"no digest yet: no mark, so the first one holds every new mention", "", nullptr},
      {"an empty last digest counts as none", "('lastDigestSentAt', '')", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    const Db db(raw);
    ASSERT_TRUE(apply_migrations(db.get(), std::span(all).first(3)).has_value());
    exec(db.get(), mention("outlook-past", "new", "2024-05-01T08:00:00.000Z") +
                       mention("outlook-done", "done", "2024-04-01T08:00:00.000Z") +
                       mention("outlook-ahead", "new", "2999-01-01T00:00:00.000Z"));
    if (*c.preferences)
      exec(db.get(), std::string("insert into preferences values ") + c.preferences + ";");

    const std::string before = now_text();
    ASSERT_TRUE(apply_migrations(db.get(), std::span(all).first(4)).has_value());
    const std::string after = now_text();

    EXPECT_EQ(rows(db.get(),
                   "select id, first_stored_at from mentions where id <> 'outlook-ahead' "
                   "order by id;"),
              "outlook-done|2024-04-01T08:00:00.000Z\noutlook-past|2024-05-01T08:00:00.000Z");
    // A source time ahead of this clock is taken as the moment of migrating.
    const std::string ahead =
        rows(db.get(), "select first_stored_at from mentions where id = 'outlook-ahead';");
    EXPECT_TRUE(ahead >= before && ahead <= after) << ahead;

    const std::string mark =
        rows(db.get(), "select value from preferences where key = 'notifiedThrough';");
    if (c.mark == nullptr) {
      EXPECT_EQ(mark, "");
    } else if (std::string(c.mark) == kNow) {
      EXPECT_TRUE(mark >= before && mark <= after) << mark;
    } else {
      EXPECT_EQ(mark, c.mark);
    }
  }
}

}  // namespace
}  // namespace pellora::test
