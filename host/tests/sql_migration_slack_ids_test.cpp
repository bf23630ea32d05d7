// The migration that gives Slack mentions ids unique across channels and stored times one form,
// applied to a store that earlier builds filled.
#include <gtest/gtest.h>
#include <sqlite3.h>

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

Db open_memory() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  return Db(db);
}

using testing::exec;
using testing::rows;

std::string mention(const std::string& id, const std::string& connector, const std::string& url,
                    const std::string& status, const std::string& created,
                    const std::string& parent = "null") {
  return "insert into mentions (id, connector_id, source, author, context_title, snippet, "
         "full_context, url, urgency_bucket, draft_reply, thread_id, parent_id, status, "
         "created_at, updated_at) values ('" +
         id + "', '" + connector + "', '" + connector + "', 'Dana', '#release', 'hi', 'hi', '" +
         url + "', 'today', 'draft for " + id + "', '1714550000.000100', " + parent + ", '" +
         status + "', '" + created + "', '2024-05-02T10:00:00Z');";
}

TEST(SlackIdsMigration, RenamesSlackRowsByChannelKeepingTheirStateAndNormalisesTimes) {
  const auto all = store_migrations().at("sqlite:pellora.db");
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[2].description, "slack_ids_by_channel");
  const Db db = open_memory();
  ASSERT_TRUE(apply_migrations(db.get(), std::span(all).first(2)).has_value());

  const std::string link = "https://acme.slack.com/archives/";
  exec(db.get(),
       mention("slack-1714550400.123456", "slack", link + "C024BE91L/p1714550400123456", "snoozed",
               "2024-05-01T08:00:00.123Z") +
           mention("slack-1714550500.000001", "slack",
                   link + "G0PRIV/p1714550500000001?thread_ts=1714550400.123456&cid=G0PRIV", "done",
                   "2024-05-01T08:01:40+02:00", "'slack-1714550400.123456'") +
           // No channel in the link, a channel id that is no id, and another source: kept.
           mention("slack-1714550600.000001", "slack", "https://acme.slack.com/team/U1", "new",
                   "soon") +
           mention("slack-1714550700.000001", "slack", link + "c0lower/p1714550700000001", "new",
                   "2024-05-01T08:05:00.000Z") +
           mention("outlook-AAMkAD", "outlook", "https://outlook.office.com/mail/x", "new",
                   "2024-05-01T09:00:00Z") +
           "insert into connections values ('outlook', 'outlook', 'a@b.example', 'connected', "
           "'2024-05-01T09:00:00Z');"
           "insert into preferences values ('lastDigestSentAt', '2024-05-01T09:00:00+01:00');"
           "insert into preferences values ('userName', '2024-05-01T09:00:00Z');");

  // Up to this migration: the later ones have tests of their own.
  ASSERT_TRUE(apply_migrations(db.get(), std::span(all).first(3)).has_value());
  EXPECT_EQ(rows(db.get(),
                 "select id, status, draft_reply, thread_id, parent_id, created_at, updated_at "
                 "from mentions order by id;"),
            "outlook-AAMkAD|new|draft for outlook-AAMkAD|1714550000.000100|(null)|"
            "2024-05-01T09:00:00.000Z|2024-05-02T10:00:00.000Z\n"
            "slack-1714550600.000001|new|draft for slack-1714550600.000001|1714550000.000100|"
            "(null)|soon|2024-05-02T10:00:00.000Z\n"
            "slack-1714550700.000001|new|draft for slack-1714550700.000001|1714550000.000100|"
            "(null)|2024-05-01T08:05:00.000Z|2024-05-02T10:00:00.000Z\n"
            "slack-C024BE91L-1714550400.123456|snoozed|draft for slack-1714550400.123456|"
            "1714550000.000100|(null)|2024-05-01T08:00:00.123Z|2024-05-02T10:00:00.000Z\n"
            "slack-G0PRIV-1714550500.000001|done|draft for slack-1714550500.000001|"
            "1714550000.000100|slack-C024BE91L-1714550400.123456|2024-05-01T06:01:40.000Z|"
            "2024-05-02T10:00:00.000Z");
  EXPECT_EQ(rows(db.get(), "select connected_at from connections;"), "2024-05-01T09:00:00.000Z");
  EXPECT_EQ(rows(db.get(), "select key, value from preferences order by key;"),
            "lastDigestSentAt|2024-05-01T08:00:00.000Z\nuserName|2024-05-01T09:00:00Z");
}

TEST(SlackIdsMigration, ARowWhoseNewIdIsTakenStaysAsItIs) {
  const auto all = store_migrations().at("sqlite:pellora.db");
  const Db db = open_memory();
  ASSERT_TRUE(apply_migrations(db.get(), std::span(all).first(2)).has_value());
  const std::string url = "https://acme.slack.com/archives/C1/p1714550400123456";
  exec(db.get(), mention("slack-1714550400.123456", "slack", url, "done", "x") +
                     mention("slack-C1-1714550400.123456", "slack", url, "new", "y"));
  ASSERT_TRUE(apply_migrations(db.get(), std::span(all).first(3)).has_value());
  EXPECT_EQ(rows(db.get(), "select id, status from mentions order by id;"),
            "slack-1714550400.123456|done\nslack-C1-1714550400.123456|new");
}

}  // namespace
}  // namespace pellora::test
