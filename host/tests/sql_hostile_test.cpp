// Statements a hostile page could send through the SQL commands: refused with their reason, the
// file and its connection settings left as the app set them, runaway statements stopped.
#include <future>
#include <vector>

#include "core/sql/connection_pool.hpp"
#include "core/sql/page_guard.hpp"
#include "core/sql/statements.hpp"
#include "sql_test_support.hpp"
#include "support/outcomes.hpp"

namespace pellora::test {
namespace {

constexpr const char* kAttachRefused =
    "attach and vacuum are not allowed: a statement may not open another database file";
constexpr const char* kPragmaRefused =
    "this pragma is not allowed: connection settings belong to the app, and only pragmas that "
    "read the schema or the settings may run";
const std::string kEndless =
    "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";

class SqlHostileTest : public SqlFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(call(*sql_, "load", {{"db", kStoreUrl}}).has_value()); }

  Result<Json> run(const char* command, const std::string& query,
                   const Json& values = Json::array()) {
    return call(*sql_, command, {{"db", kStoreUrl}, {"query", query}, {"values", values}});
  }
  // Every file under the temporary root that is not in the configuration folder.
  std::vector<std::string> files_outside_folder() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      const auto rel = e.path().lexically_relative(folder());
      if (e.is_regular_file() && (rel.empty() || *rel.begin() == "..")) {
        out.push_back(e.path().string());
      }
    }
    return out;
  }
};

TEST_F(SqlHostileTest, HostileStatementsAreRefusedAndLeaveTheStoreAsTheAppSetItUp) {
  // Another program's database beside the configuration folder.
  const auto other = tmp_.path() / "other.db";
  ASSERT_EQ(sqlite_cli(other, "create table secrets(v); insert into secrets values ('kept');"), "");
  const auto other_bytes = read_bytes(other);
  const auto copy = tmp_.path() / "copy.db";

  const struct {
    const char* command;
    std::string query;
    Json values;
    std::string error;
    ErrorCode code = ErrorCode::store_not_allowed;
  } cases[] = {
      {"select", "select fts3_tokenizer('simple')", Json::array(), "fts3_tokenizer is not allowed"},
      {"execute", "select fts3_tokenizer('evil', X'4141414141414141')", Json::array(),
       "fts3_tokenizer is not allowed"},
      // A bound value passes SQLite's own check of the two-argument form.
      {"execute",
       "select fts3_tokenizer('evil', ?)",
       {"AAAAAAAA"},
       "fts3_tokenizer is not allowed"},
      {"execute", "select load_extension('/tmp/x.so')", Json::array(),
       "load_extension is not allowed"},
      {"execute", "attach database '" + other.string() + "' as other", Json::array(),
       kAttachRefused},
      {"execute", "ATTACH ':memory:' AS scratch", Json::array(), kAttachRefused},
      {"execute", "vacuum into '" + copy.string() + "'", Json::array(), kAttachRefused},
      {"execute", "detach database main", Json::array(), "detach is not allowed"},
      {"execute", "pragma journal_mode = delete", Json::array(), kPragmaRefused},
      {"select", "PRAGMA main.JOURNAL_MODE=DELETE", Json::array(), kPragmaRefused},
      {"execute", "pragma query_only = 1", Json::array(), kPragmaRefused},
      {"execute", "pragma locking_mode = exclusive", Json::array(), kPragmaRefused},
      {"execute", "pragma foreign_keys = 0", Json::array(), kPragmaRefused},
      {"execute", "pragma synchronous = 0", Json::array(), kPragmaRefused},
      {"execute", "pragma writable_schema = 1", Json::array(), kPragmaRefused},
      {"execute", "pragma busy_timeout = 0", Json::array(), kPragmaRefused},
      {"execute", "pragma wal_checkpoint(truncate)", Json::array(), kPragmaRefused},
      {"execute",
       "update sqlite_master set sql = 'create table mentions(x)' where name = ?",
       {"mentions"},
       "table sqlite_master may not be modified",
       ErrorCode::store_invalid_statement},
      // Only SQLite's own text is replaced: the reason a second statement is refused stays.
      {"execute", "select 1; pragma foreign_keys = 0", Json::array(),
       "the query holds more than one SQL statement", ErrorCode::store_invalid_statement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(testing::error_of(run(c.command, c.query, c.values)), (Error{c.code, c.error}));
  }

  // Reads the UI or a support session may need still run.
  EXPECT_EQ(run("select", "pragma journal_mode").value(),
            Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(run("select", "pragma foreign_keys").value(), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(run("select", "pragma synchronous").value(), Json::parse(R"([{"synchronous":1}])"));
  EXPECT_TRUE(run("select", "pragma table_info(mentions)").has_value());
  EXPECT_TRUE(run("select", "select name from pragma_table_info('mentions')").has_value());
  // The connection the refused statements ran on still writes and still enforces foreign keys.
  EXPECT_TRUE(run("execute", "insert into preferences values ('k', 'v')").has_value());
  EXPECT_EQ(
      testing::error_of(run("execute", "insert into sync_cursors values ('nobody', null, 't')")),
      (Error{ErrorCode::store_constraint, "FOREIGN KEY constraint failed"}));

  EXPECT_EQ(read_bytes(other), other_bytes);
  EXPECT_EQ(files_outside_folder(), std::vector<std::string>{other.string()});
  close_all();
  EXPECT_EQ(sqlite_cli(store(), "pragma journal_mode;"), "wal");
  EXPECT_EQ(sqlite_cli(store(), "pragma quick_check;"), "ok");
  // The next start opens the file as before.
  sql_ = make_sql();
  EXPECT_TRUE(call(*sql_, "load", {{"db", kStoreUrl}}).has_value());
  EXPECT_EQ(run("select", "select value from preferences where key = 'k'").value(),
            Json::parse(R"([{"value":"v"}])"));
}

TEST_F(SqlHostileTest, RunawayStatementsAreStoppedAndFreeEveryWorker) {
  // One runaway per pool worker, then ordinary work queued behind them.
  std::vector<std::future<Answer>> runaways;
  for (int i = 0; i < 4; ++i) {
    runaways.push_back(start(*sql_, "select",
                             {{"db", kStoreUrl}, {"query", kEndless}, {"values", Json::array()}}));
  }
  auto write = start(*sql_, "execute",
                     {{"db", kStoreUrl},
                      {"query", "insert into preferences values ('after', 'x')"},
                      {"values", Json::array()}});
  for (auto& r : runaways) {
    EXPECT_EQ(
        testing::error_of(r.get().result),
        (Error{ErrorCode::store_timeout, "the statement ran longer than 10 s and was stopped"}));
  }
  EXPECT_TRUE(write.get().result.has_value());
  EXPECT_EQ(run("select", "select value from preferences where key = 'after'").value(),
            Json::parse(R"([{"value":"x"}])"));
}

TEST(SqlPageGuard, TheTimeBoundStopsTheStatementAndTheConnectionServesTheNextOne) {
  TempDir tmp;
  auto db = open_connection((tmp.path() / "t.db").string(), true);
  ASSERT_TRUE(db) << testing::error_text(db);
  const auto select = [](sqlite3* c, std::string_view q, const Json& v) -> Outcome {
    return run_select(c, q, v);
  };
  const auto stopped = sql_guard::run_page_statement(db->get(), select, kEndless, Json::array(),
                                                     std::chrono::milliseconds(200));
  EXPECT_EQ(
      testing::error_of(stopped),
      (Error{ErrorCode::store_timeout, "the statement ran longer than 200 ms and was stopped"}));
  // The bound and the authorizer are the page's only: the app's own statements are not refused.
  EXPECT_TRUE(sqlite::exec(db->get(), "pragma user_version = 3"));
  const auto next = sql_guard::run_page_statement(db->get(), select, "pragma user_version",
                                                  Json::array(), std::chrono::milliseconds(200));
  ASSERT_TRUE(next) << testing::error_text(next);
  EXPECT_EQ(next->text, R"([{"user_version":3}])");
}

}  // namespace
}  // namespace pellora::test
