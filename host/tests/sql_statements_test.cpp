// Statements through the SQL commands: binding, rows as JSON, the schema's constraints, argument
// errors, closing, and many writers at once.
#include <atomic>
#include <optional>
#include <vector>

#include "sql_test_support.hpp"
#include "support/outcomes.hpp"
#include "support/store_statements.hpp"

namespace pellora::test {
namespace {

const std::string kSaveMention = testing::store_statement("saveMention");
const std::string kListMentions = testing::store_statement("listMentions");
const std::string kSyncMention = testing::store_statement("syncMention");
const std::string kSyncMentions = testing::store_statement("syncMentions");
const std::string kWakeSnoozed = testing::store_statement("wakeSnoozedMentions");

Json mention_values(const std::string& id) {
  return {id,
          "slack",
          "slack",
          "author " + id,
          "#general",
          "snippet " + id,
          "full " + id,
          "https://example.test/" + id,
          nullptr,
          "today",
          nullptr,
          nullptr,
          nullptr,
          "new",
          "2024-05-01T09:00:00.000Z",
          "2024-05-01T09:00:00.000Z"};
}

class SqlStatementsTest : public SqlFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(call(*sql_, "load", {{"db", kStoreUrl}}).has_value()); }

  Result<Json> execute(const std::string& query, const Json& values) {
    return call(*sql_, "execute", {{"db", kStoreUrl}, {"query", query}, {"values", values}});
  }
  Result<Json> select(const std::string& query, const Json& values = Json::array()) {
    return call(*sql_, "select", {{"db", kStoreUrl}, {"query", query}, {"values", values}});
  }
};

TEST_F(SqlStatementsTest, RowsComeBackAsObjectsKeyedByColumnWithJsonTypes) {
  const auto row = select("select ? as t, ? as n, 42 as i, 2.5 as r, ? as b, ? as big",
                          {"text", nullptr, true, 9007199254740993LL});
  ASSERT_TRUE(row.has_value()) << testing::error_text(row);
  EXPECT_EQ(row.value(), Json::parse(R"([{"t": "text", "n": null, "i": 42, "r": 2.5, "b": 1,
                                        "big": 9007199254740993}])"));

  // Rows travel as JSON text written by hand: every character that needs escaping, non-ASCII
  // text, ill-formed UTF-8 stored by another tool, and column names that need quoting.
  const std::string tricky =
      "quote \" backslash \\ nl \n cr \r tab \t bell \x07 nul-free \x1f é 😀 ✓";
  const auto text =
      select("select ? as \"odd \"\"name\"\"\", cast(x'61ff62' as text) as bad, 1e308 * 10 as inf",
             {tricky});
  ASSERT_TRUE(text.has_value()) << testing::error_text(text);
  EXPECT_EQ(text.value()[0]["odd \"name\""], tricky);
  EXPECT_EQ(text.value()[0]["bad"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(text.value()[0]["inf"], nullptr);

  EXPECT_EQ(testing::error_text(select("select x'00ff' as raw")),
            "column `raw` holds a blob, which cannot be returned as JSON");
  EXPECT_EQ(select("select * from preferences").value(), Json::array());
}

TEST_F(SqlStatementsTest, ExecuteAnswersRowsAffectedAndTheLastInsertedId) {
  const auto first = execute(kSaveMention, mention_values("slack-1"));
  ASSERT_TRUE(first.has_value()) << testing::error_text(first);
  EXPECT_EQ(first.value(), Json::array({1, 1}));
  EXPECT_EQ(execute(kSaveMention, mention_values("slack-2")).value(), Json::array({1, 2}));

  // Writing the same id again replaces the whole row.
  auto changed = mention_values("slack-1");
  changed[5] = "second snippet";
  changed[13] = "done";
  EXPECT_EQ(execute(kSaveMention, changed).value()[0], 1);
  EXPECT_EQ(select("SELECT id, snippet, status, thread_id FROM mentions ORDER BY id").value(),
            Json::parse(R"([{"id": "slack-1", "snippet": "second snippet", "status": "done",
                             "thread_id": null},
                            {"id": "slack-2", "snippet": "snippet slack-2", "status": "new",
                             "thread_id": null}])"));

  EXPECT_EQ(execute(testing::store_statement("updateMentionStatus"),
                    {"snoozed", "2024-05-02T09:00:00.000Z", "no-such-id"})
                .value()[0],
            0);
  // A statement that changes no rows must not repeat the previous statement's count.
  EXPECT_EQ(execute("create table if not exists extra (x text)", Json::array()).value()[0], 0);
}

TEST_F(SqlStatementsTest, ASyncedMentionKeepsWhatTheUserGaveTheStoredRow) {
  // Mention values by column: 5 snippet, 7 url, 10 draft_reply, 11 thread_id, 13 status,
  // 14 created_at, 15 updated_at.
  const auto stored = [](const std::string& id, const char* status, Json draft) {
    auto v = mention_values(id);
    v[5] = "old snippet";
    v[10] = std::move(draft);
    v[11] = "1714550000.000100";
    v[13] = status;
    v[15] = "2024-05-01T12:00:00.000Z";
    return v;
  };
  // What a connector delivers on the next sync: fresh text, no thread, never a draft, always new.
  const auto delivered = [](const std::string& id) {
    auto v = mention_values(id);
    v[5] = "fresh snippet";
    v[14] = "2024-05-01T08:00:00.123Z";
    v[15] = "2024-05-02T10:00:00.000Z";
    return v;
  };
  const auto row = [](const std::string& id, const char* snippet, Json draft, Json thread,
                      const char* status, const char* created, const char* updated) {
    return Json{{"id", id},
                {"snippet", snippet},
                {"draft_reply", std::move(draft)},
                {"thread_id", thread},
                {"status", status},
                {"created_at", created},
                {"updated_at", updated}};
  };
  constexpr auto kFresh = "2024-05-02T10:00:00.000Z";
  constexpr auto kSnoozedAt = "2024-05-01T12:00:00.000Z";
  constexpr auto kCreated = "2024-05-01T08:00:00.123Z";
  const struct {
    const char* name;
    std::optional<Json> before;  // the stored row, written by the shell's own statement
    Json after;
  } cases[] = {
      {"not stored yet: written as delivered", std::nullopt,
       row("new-one", "fresh snippet", nullptr, nullptr, "new", kCreated, kFresh)},
      {"new: refreshed", stored("was-new", "new", nullptr),
       row("was-new", "fresh snippet", nullptr, nullptr, "new", kCreated, kFresh)},
      {"snoozed: keeps status and the moment of snoozing", stored("snoozed", "snoozed", nullptr),
       row("snoozed", "fresh snippet", nullptr, nullptr, "snoozed", kCreated, kSnoozedAt)},
      {"done: keeps status, updated now", stored("done", "done", nullptr),
       row("done", "fresh snippet", nullptr, nullptr, "done", kCreated, kFresh)},
      {"draft ready: keeps status and draft", stored("drafted", "draft_ready", "On it"),
       row("drafted", "fresh snippet", "On it", nullptr, "draft_ready", kCreated, kFresh)},
      {"snoozed with a draft: keeps all three", stored("both", "snoozed", "Later"),
       row("both", "fresh snippet", "Later", nullptr, "snoozed", kCreated, kSnoozedAt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.after["id"];
    if (c.before) {
      ASSERT_TRUE(execute(kSaveMention, *c.before).has_value());
    }
    const auto written = execute(kSyncMention, delivered(id));
    ASSERT_TRUE(written.has_value()) << testing::error_text(written);
    EXPECT_EQ(written.value()[0], 1);
    EXPECT_EQ(select("SELECT id, snippet, draft_reply, thread_id, status, created_at, updated_at "
                     "FROM mentions WHERE id = ?",
                     {id})
                  .value(),
              Json::array({c.after}));
  }

  // A sync writes its whole delivery in one call, as one JSON array of rows: each row ends as
  // the one-row statement leaves it.
  Json batch = Json::array();
  for (const auto& c : cases) {
    const std::string id = "batch-" + c.after["id"].get<std::string>();
    if (c.before) {
      auto before = *c.before;
      before[0] = id;
      ASSERT_TRUE(execute(kSaveMention, before).has_value());
    }
    batch.push_back(delivered(id));
  }
  const auto batched = execute(kSyncMentions, {batch.dump()});
  ASSERT_TRUE(batched.has_value()) << testing::error_text(batched);
  EXPECT_EQ(batched.value()[0], std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("in one batch: ") + c.name);
    auto after = c.after;
    after["id"] = "batch-" + c.after["id"].get<std::string>();
    EXPECT_EQ(select("SELECT id, snippet, draft_reply, thread_id, status, created_at, updated_at "
                     "FROM mentions WHERE id = ?",
                     Json::array({after["id"]}))
                  .value(),
              Json::array({after}));
  }

  // A delivery the schema refuses leaves the stored row as it was, also when the id is stored.
  ASSERT_TRUE(execute(kSaveMention, stored("kept", "snoozed", "Draft")).has_value());
  auto without_url = delivered("kept");
  without_url[7] = nullptr;
  EXPECT_EQ(testing::error_text(execute(kSyncMention, without_url)),
            "NOT NULL constraint failed: mentions.url");
  auto bad_bucket = delivered("kept");
  bad_bucket[9] = "later";
  EXPECT_EQ(testing::error_text(execute(kSyncMention, bad_bucket)),
            "CHECK constraint failed: urgency_bucket in ('overdue', 'today', 'week', 'someday')");
  EXPECT_EQ(
      select("SELECT snippet, status, draft_reply, updated_at FROM mentions WHERE id = ?", {"kept"})
          .value(),
      Json::parse(R"([{"snippet": "old snippet", "status": "snoozed", "draft_reply": "Draft",
                             "updated_at": "2024-05-01T12:00:00.000Z"}])"));
}

// Notifications count a mention from when Pellora first stored it: each sync write stamps a row new
// to the store with the store's own clock, and nothing written later moves that time.
TEST_F(SqlStatementsTest, TheFirstStoredTimeIsSetOnTheFirstWriteAndNeverMoves) {
  const auto first_stored = [this](const std::string& id) {
    return select("SELECT first_stored_at FROM mentions WHERE id = ?", {id})
        .value()[0]["first_stored_at"];
  };
  const auto clock = [this] {
    return select("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now') AS t").value()[0]["t"];
  };
  const auto rewritten = [](const std::string& id) {
    auto v = mention_values(id);
    v[5] = "edited";
    v[13] = "done";
    v[15] = "2030-01-01T00:00:00.000Z";
    return v;
  };

  // A row new to the sync: stamped between the moments before and after its write.
  const Json before = clock();
  ASSERT_TRUE(execute(kSyncMention, mention_values("one")).has_value());
  ASSERT_TRUE(execute(kSyncMentions, {Json::array({mention_values("batch")}).dump()}).has_value());
  const Json after = clock();
  for (const char* id : {"one", "batch"}) {
    SCOPED_TRACE(id);
    const Json stamped = first_stored(id);
    ASSERT_TRUE(stamped.is_string());
    EXPECT_GE(stamped.get<std::string>(), before.get<std::string>());
    EXPECT_LE(stamped.get<std::string>(), after.get<std::string>());

    // Later syncs, the shell's whole-row write and a status change all keep it.
    ASSERT_TRUE(execute(kSyncMention, rewritten(id)).has_value());
    ASSERT_TRUE(execute(kSyncMentions, {Json::array({rewritten(id)}).dump()}).has_value());
    ASSERT_TRUE(execute(kSaveMention, rewritten(id)).has_value());
    ASSERT_TRUE(execute(testing::store_statement("updateMentionStatus"),
                        {"new", "2031-01-01T00:00:00.000Z", id})
                    .has_value());
    EXPECT_EQ(first_stored(id), stamped);
    EXPECT_EQ(select("SELECT snippet FROM mentions WHERE id = ?", {id}).value()[0]["snippet"],
              "edited");
  }

  // The shell's write of a row the store does not hold yet counts it stored at its updated_at.
  ASSERT_TRUE(execute(kSaveMention, rewritten("by-hand")).has_value());
  EXPECT_EQ(first_stored("by-hand"), "2030-01-01T00:00:00.000Z");
}

TEST_F(SqlStatementsTest, SnoozesBeforeTheCutOffWakeAndNothingElseChanges) {
  // Status at 13, updated_at (for a snoozed row, the moment of snoozing) at 15.
  const auto stored = [](const std::string& id, const char* status, const char* updated) {
    auto v = mention_values(id);
    v[13] = status;
    v[15] = updated;
    return v;
  };
  constexpr auto kCutOff = "2024-05-02T07:00:00.000Z";
  constexpr auto kNow = "2024-05-02T07:04:59.250Z";
  const struct {
    const char* id;
    const char* status;
    const char* updated;
    const char* status_after;
    const char* updated_after;
  } cases[] = {
      {"snoozed-yesterday", "snoozed", "2024-05-01T16:30:00.000Z", "new", kNow},
      {"snoozed-a-millisecond-before", "snoozed", "2024-05-02T06:59:59.999Z", "new", kNow},
      {"snoozed-at-the-cut-off", "snoozed", kCutOff, "snoozed", kCutOff},
      {"snoozed-after", "snoozed", "2024-05-02T07:00:00.001Z", "snoozed",
       "2024-05-02T07:00:00.001Z"},
      {"done-long-ago", "done", "2024-04-01T10:00:00.000Z", "done", "2024-04-01T10:00:00.000Z"},
      {"drafted-long-ago", "draft_ready", "2024-04-01T10:00:00.000Z", "draft_ready",
       "2024-04-01T10:00:00.000Z"},
  };
  for (const auto& c : cases)
    ASSERT_TRUE(execute(kSaveMention, stored(c.id, c.status, c.updated)).has_value());

  const auto woken = execute(kWakeSnoozed, {kNow, kCutOff});
  ASSERT_TRUE(woken.has_value()) << testing::error_text(woken);
  EXPECT_EQ(woken.value()[0], 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(select("SELECT status, updated_at FROM mentions WHERE id = ?", {c.id}).value(),
              Json::array({{{"status", c.status_after}, {"updated_at", c.updated_after}}}));
  }
}

TEST_F(SqlStatementsTest, TheSchemaRefusesRowsOutsideItsRules) {
  ASSERT_TRUE(execute("INSERT INTO connections VALUES (?, ?, ?, ?, ?)",
                      {"slack", "slack", "Ada", "connected", "2024-05-01T09:00:00.000Z"})
                  .has_value());
  const auto with = [](std::size_t index, Json value) {
    auto v = mention_values("m-" + std::to_string(index));
    v[index] = std::move(value);
    return v;
  };
  const struct {
    const char* name;
    std::string query;
    Json values;
    const char* error;  // empty when the row is accepted
  } cases[] = {
      {"bucket outside the set", kSaveMention, with(9, "later"),
       "CHECK constraint failed: urgency_bucket in ('overdue', 'today', 'week', 'someday')"},
      {"status outside the set", kSaveMention, with(13, "archived"),
       "CHECK constraint failed: status in ('new', 'draft_ready', 'snoozed', 'done')"},
      {"null url", kSaveMention, with(7, nullptr), "NOT NULL constraint failed: mentions.url"},
      {"empty url", kSaveMention, with(7, ""), ""},
      {"disconnected connection",
       "INSERT INTO connections VALUES (?, ?, ?, ?, ?)",
       {"outlook", "outlook", "Ada", "disconnected", "t"},
       ""},
      {"paused connection",
       "INSERT INTO connections VALUES (?, ?, ?, ?, ?)",
       {"jira", "jira", "Ada", "paused", "t"},
       "CHECK constraint failed: status in ('connected', 'disconnected', 'error')"},
      {"cursor of an unknown connector",
       "INSERT INTO sync_cursors VALUES (?, ?, ?)",
       {"nobody", nullptr, "t"},
       "FOREIGN KEY constraint failed"},
      {"cursor of a connected connector",
       "INSERT INTO sync_cursors VALUES (?, ?, ?)",
       {"slack", nullptr, "t"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = select("SELECT count(*) AS n FROM mentions").value();
    const auto result = execute(c.query, c.values);
    EXPECT_EQ(result ? std::string() : result.error().message, c.error);
    if (!result) {
      EXPECT_EQ(result.error().code, ErrorCode::store_constraint);
    }
    if (!result.has_value() && c.query == kSaveMention) {
      EXPECT_EQ(select("SELECT count(*) AS n FROM mentions").value(), before);
    }
  }
}

TEST_F(SqlStatementsTest, StatementsThatCannotRunAsOneBoundStatementAreRefused) {
  const struct {
    std::string db;
    std::string query;
    Json values;
    std::string error;
    ErrorCode code = ErrorCode::store_invalid_statement;
  } cases[] = {
      {"sqlite:other.db", "SELECT 1", Json::array(), "database sqlite:other.db is not loaded",
       ErrorCode::store_not_loaded},
      {"sqlite:pellora.db", "SELECT ?", Json::array(),
       "the statement has 1 placeholders but 0 values were given"},
      {"sqlite:pellora.db",
       "SELECT 1",
       {"extra"},
       "the statement has 0 placeholders but 1 values were given"},
      {"sqlite:pellora.db", "SELECT ?", Json::array({Json::array()}),
       "value 0 is an array; only strings, numbers, booleans and null can be bound"},
      {"sqlite:pellora.db", "SELECT 1; DELETE FROM mentions", Json::array(),
       "the query holds more than one SQL statement"},
      {"sqlite:pellora.db", "  -- nothing", Json::array(), "the query holds no SQL statement"},
      {"sqlite:pellora.db", "SELEC 1", Json::array(), "near \"SELEC\": syntax error"},
      {"sqlite:pellora.db", "BEGIN", Json::array(),
       "each statement commits on its own: a transaction cannot stay open across calls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    for (const char* command : {"execute", "select"}) {
      EXPECT_EQ(testing::error_of(
                    call(*sql_, command, {{"db", c.db}, {"query", c.query}, {"values", c.values}})),
                (Error{c.code, c.error}));
    }
  }
  // The refused BEGIN left no transaction behind on the pooled connections.
  ASSERT_TRUE(execute(kSaveMention, mention_values("after")).has_value());
  close_all();
  EXPECT_EQ(sqlite_cli(store(), "select id from mentions;"), "after");
}

TEST_F(SqlStatementsTest, ArgumentsAreCheckedInOrderInTheBridgeForm) {
  const struct {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"load", Json::object(),
       "invalid args `db` for command `load`: command load missing required key db"},
      {"load",
       {{"db", 5}},
       "invalid args `db` for command `load`: invalid type: integer `5`, expected a string"},
      {"execute",
       {{"query", nullptr}},
       "invalid args `db` for command `execute`: command execute missing required key db"},
      {"execute",
       {{"db", "sqlite:pellora.db"}, {"query", nullptr}, {"values", Json::array()}},
       "invalid args `query` for command `execute`: invalid type: null, expected a string"},
      {"select",
       {{"db", "sqlite:pellora.db"}, {"query", "SELECT 1"}},
       "invalid args `values` for command `select`: command select missing required key values"},
      {"select",
       {{"db", "sqlite:pellora.db"}, {"query", "SELECT 1"}, {"values", "x"}},
       "invalid args `values` for command `select`: invalid type: string \"x\", expected a "
       "sequence"},
      {"close",
       {{"db", true}},
       "invalid args `db` for command `close`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(call(*sql_, c.command, c.args)),
              (Error{ErrorCode::args_invalid, c.error}));
  }
  // The plug-in's four commands are all the table holds under its name.
  for (const char* command : {"load", "execute", "select", "close"}) {
    EXPECT_TRUE(sql_->page_may_call("plugin:sql|" + std::string(command))) << command;
  }
  EXPECT_FALSE(sql_->page_may_call("plugin:sql|drop"));
}

TEST_F(SqlStatementsTest, CloseForgetsOneDatabaseOrAll) {
  ASSERT_TRUE(call(*sql_, "load", {{"db", "sqlite:other.db"}}).has_value());
  EXPECT_EQ(call(*sql_, "close", {{"db", "sqlite:other.db"}}).value(), true);
  EXPECT_EQ(select("SELECT 1 AS one").value(), Json::parse(R"([{"one": 1}])"));
  EXPECT_EQ(testing::error_text(call(*sql_, "close", {{"db", "sqlite:other.db"}})),
            "database sqlite:other.db is not loaded");
  EXPECT_EQ(call(*sql_, "close", {{"db", nullptr}}).value(), true);
  EXPECT_EQ(testing::error_text(select("SELECT 1")), "database sqlite:pellora.db is not loaded");
  // Closing let go of the file: SQLite folded its log back in and removed it.
  EXPECT_FALSE(fs::exists(folder() / "pellora.db-wal"));
}

TEST_F(SqlStatementsTest, ManyWritersAtOnceLeaveEveryRowWhole) {
  ThreadPool busy{12};
  auto plugin = sql_table(busy, make_sql_plugin());
  ASSERT_TRUE(call(*plugin, "load", {{"db", kStoreUrl}}).has_value());

  constexpr int kRows = 400;
  std::vector<std::future<Answer>> pending;
  for (int i = 0; i < kRows; ++i) {
    pending.push_back(start(*plugin, "execute",
                            {{"db", kStoreUrl},
                             {"query", kSaveMention},
                             {"values", mention_values("m-" + std::to_string(i))}}));
    // Everyone also rewrites one shared row, the hardest case for a torn write.
    auto shared = mention_values("shared");
    for (const int field : {3, 5, 6}) shared[field] = "writer " + std::to_string(i);
    pending.push_back(start(*plugin, "execute",
                            {{"db", kStoreUrl}, {"query", kSaveMention}, {"values", shared}}));
    if (i % 20 == 0) {
      pending.push_back(
          start(*plugin, "select",
                {{"db", kStoreUrl}, {"query", kListMentions}, {"values", Json::array()}}));
    }
  }
  for (auto& p : pending) {
    const auto answer = p.get();
    EXPECT_TRUE(answer.result.has_value()) << testing::error_text(answer.result);
  }
  ASSERT_TRUE(call(*plugin, "close", Json::object()).has_value());

  EXPECT_EQ(sqlite_cli(store(),
                       "pragma integrity_check;\n"
                       "select count(*) from mentions where id like 'm-%' and author = 'author ' "
                       "|| id and snippet = 'snippet ' || id and full_context = 'full ' || id;\n"
                       "select count(*) from mentions where id = 'shared' and "
                       "author = snippet and snippet = full_context;"),
            "ok\n" + std::to_string(kRows) + "\n1");
}

}  // namespace
}  // namespace pellora::test
