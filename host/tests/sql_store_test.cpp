// Loading the store: folder and file creation, migrations and their bookkeeping, refusals, bad
// files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/sql/migrations.hpp"
#include "sql_test_support.hpp"
#include "support/outcomes.hpp"
#include "support/store_statements.hpp"
#include "util/sha384.hpp"

namespace pellora::test {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string migration_file(const char* name) {
  return read_bytes(fs::path(PELLORA_SOURCE_DIR) / "host/migrations" / name);
}

using SqlStoreTest = SqlFixture;

TEST_F(SqlStoreTest, FirstLoadCreatesTheFolderTheFileAndTheWholeSchema) {
  ASSERT_FALSE(fs::exists(config_home()));
  const auto answer = start(*sql_, "load", {{"db", kStoreUrl}}).get();
  ASSERT_TRUE(answer.result.has_value()) << testing::error_text(answer.result);
  EXPECT_EQ(answer.result.value(), kStoreUrl);
  EXPECT_NE(answer.thread, std::this_thread::get_id()) << "the load must run on a pool worker";

  EXPECT_TRUE(fs::exists(store()));
  EXPECT_TRUE(fs::exists(folder() / "pellora.db-wal"));
  EXPECT_EQ(sqlite_cli(store(), "pragma journal_mode;"), "wal");
  EXPECT_EQ(sqlite_cli(store(),
                       "select type || ' ' || name from sqlite_schema "
                       "where name not like 'sqlite_%' order by type, name;"),
            "index idx_mentions_status\n"
            "index idx_mentions_thread\n"
            "index idx_mentions_urgency\n"
            "table _pellora_migrations\n"
            "table connections\n"
            "table mentions\n"
            "table preferences\n"
            "table sync_cursors\n"
            "table sync_health");
  EXPECT_EQ(sqlite_cli(store(),
                       "select version, description, success, hex(checksum), "
                       "execution_time > 0, installed_on is not null "
                       "from _pellora_migrations order by version;"),
            "1|create_core_tables|1|" + hex(sha384(migration_file("0001_create_core_tables.sql"))) +
                "|1|1\n" + "2|add_preferences_table|1|" +
                hex(sha384(migration_file("0002_add_preferences_table.sql"))) + "|1|1\n" +
                "3|slack_ids_by_channel|1|" +
                hex(sha384(migration_file("0003_slack_ids_by_channel.sql"))) + "|1|1\n" +
                "4|mentions_first_stored|1|" +
                hex(sha384(migration_file("0004_mentions_first_stored.sql"))) + "|1|1\n" +
                "5|sync_health|1|" + hex(sha384(migration_file("0005_sync_health.sql"))) + "|1|1");
}

TEST(SqlMigrationsTest, CompiledInTextsAreTheFilesByteForByte) {
  const auto store = store_migrations();
  ASSERT_EQ(store.size(), 1u);
  const auto& list = store.at("sqlite:pellora.db");
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].version, 1);
  EXPECT_EQ(list[0].description, "create_core_tables");
  EXPECT_EQ(list[0].script, migration_file("0001_create_core_tables.sql"));
  EXPECT_EQ(list[0].script.size(), 1483u);
  EXPECT_EQ(list[1].version, 2);
  EXPECT_EQ(list[1].description, "add_preferences_table");
  EXPECT_EQ(list[1].script, migration_file("0002_add_preferences_table.sql"));
  EXPECT_EQ(list[1].script.size(), 83u);
  EXPECT_EQ(list[2].version, 3);
  EXPECT_EQ(list[2].description, "slack_ids_by_channel");
  EXPECT_EQ(list[2].script, migration_file("0003_slack_ids_by_channel.sql"));
  EXPECT_EQ(list[3].version, 4);
  EXPECT_EQ(list[3].description, "mentions_first_stored");
  EXPECT_EQ(list[3].script, migration_file("0004_mentions_first_stored.sql"));
  EXPECT_EQ(list[4].version, 5);
  EXPECT_EQ(list[4].description, "sync_health");
  EXPECT_EQ(list[4].script, migration_file("0005_sync_health.sql"));
}

TEST_F(SqlStoreTest, LaterLoadsRunNothingAndKeepEveryRow) {
  ASSERT_TRUE(call(*sql_, "load", {{"db", kStoreUrl}}).has_value());
  ASSERT_TRUE(call(*sql_, "execute",
                   {{"db", kStoreUrl},
                    {"query", pellora::testing::store_statement("savePreference")},
                    {"values", {"userName", "Ada"}}})
                  .has_value());
  const std::string bookkeeping = "select * from _pellora_migrations;";
  const auto before = sqlite_cli(store(), bookkeeping);

  // Same process (the page reloaded): the pool is replaced, nothing runs again.
  ASSERT_TRUE(call(*sql_, "load", {{"db", kStoreUrl}}).has_value());
  // Next start: a new plug-in on the file the last one left behind.
  close_all();
  sql_ = make_sql();
  const auto again = call(*sql_, "load", {{"db", kStoreUrl}});
  ASSERT_TRUE(again.has_value()) << testing::error_text(again);

  EXPECT_EQ(sqlite_cli(store(), bookkeeping), before);
  const auto rows = call(*sql_, "select",
                         {{"db", kStoreUrl},
                          {"query", pellora::testing::store_statement("loadPreferences")},
                          {"values", Json::array()}});
  EXPECT_EQ(rows.value(), Json::parse(R"([{"key": "userName", "value": "Ada"}])"));
}

TEST_F(SqlStoreTest, AnotherUrlOpensItsOwnFileWithoutMigrations) {
  const auto loaded = call(*sql_, "load", {{"db", "sqlite:scratch.db"}});
  ASSERT_TRUE(loaded.has_value()) << testing::error_text(loaded);
  EXPECT_EQ(sqlite_cli(folder() / "scratch.db", "select count(*) from sqlite_schema;"), "0");
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(SqlStoreTest, ARecordedHistoryThatDoesNotMatchRefusesToOpen) {
  const struct {
    const char* tamper;
    const char* refusal;
  } cases[] = {
      {"update _pellora_migrations set checksum = zeroblob(48) where version = 1;",
       "migration 1 (create_core_tables) was changed after it was applied"},
      {"update _pellora_migrations set success = 0 where version = 2;",
       "migration 2 was only partly applied"},
      {"insert into _pellora_migrations (version, description, success, checksum, execution_time)"
       " values (999, 'from_a_newer_build', 1, zeroblob(48), 1);",
       "migration 999 was applied to the database but is not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tamper);
    close_all();
    fs::remove_all(folder());
    ASSERT_TRUE(call(*sql_, "load", {{"db", kStoreUrl}}).has_value());
    close_all();
    ASSERT_EQ(sqlite_cli(store(), c.tamper), "");
    const auto bytes = read_bytes(store());

    const auto refused = call(*sql_, "load", {{"db", kStoreUrl}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find(c.refusal), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(refused.error().code, ErrorCode::store_migration);
    EXPECT_EQ(testing::error_of(
                  call(*sql_, "select",
                       {{"db", kStoreUrl}, {"query", "SELECT 1"}, {"values", Json::array()}})),
              (Error{ErrorCode::store_not_loaded, "database sqlite:pellora.db is not loaded"}));
    EXPECT_TRUE(read_bytes(store()) == bytes) << "the refused file was changed";
  }
}

TEST_F(SqlStoreTest, AFailingMigrationLeavesNeitherItsChangesNorARecord) {
  MigrationMap migrations;
  migrations["sqlite:steps.db"] = {
      {1, "first", "create table first (x text);"},
      {2, "broken", "create table second (x text);\ninsert into nowhere values (1);"},
  };
  sql_ = make_sql(migrations);
  const auto failed = call(*sql_, "load", {{"db", "sqlite:steps.db"}});
  EXPECT_EQ(testing::error_of(failed),
            (Error{ErrorCode::store_migration, "database file " + (folder() / "steps.db").string() +
                                                   ": migration 2 (broken) failed: no such table: "
                                                   "nowhere"}));
  EXPECT_EQ(sqlite_cli(folder() / "steps.db",
                       "select name from sqlite_schema where type = 'table' order by name;\n"
                       "select version from _pellora_migrations;"),
            "_pellora_migrations\nfirst\n1");
}

// Runs `work` as the unprivileged user, so that file modes apply even when the tests run as root.
template <typename Work>
void as_nobody(Work work) {
  if (geteuid() != 0) return work();
  ASSERT_EQ(seteuid(65534), 0);
  work();
  ASSERT_EQ(seteuid(0), 0);
}

TEST_F(SqlStoreTest, AFileItCannotUseIsRefusedWithTheReasonAndLeftUntouched) {
  const struct {
    const char* name;
    void (*spoil)(const fs::path& file);
    const char* reason;
    ErrorCode code;
    bool as_other_user = false;
  } cases[] = {
      {"not SQLite",
       [](const fs::path& f) {
         std::ofstream(f) << std::string(3000, 'x') << "\nnot a database\n";
       },
       " is not a SQLite database: file is not a database", ErrorCode::store_damaged},
      {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); },
       " is damaged or truncated: database disk image is malformed", ErrorCode::store_damaged},
      {"read-only",
       [](const fs::path& f) {
         fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       " is read-only: attempt to write a readonly database", ErrorCode::store_open_failed, true},
  };
  // The unprivileged user must be able to reach the file to find it read-only.
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_all();
    fs::remove_all(folder());
    ASSERT_TRUE(call(*sql_, "load", {{"db", kStoreUrl}}).has_value());
    // Enough rows that the data runs past the pages holding the schema.
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(call(*sql_, "execute",
                       {{"db", kStoreUrl},
                        {"query", "INSERT INTO preferences (key, value) VALUES (?, ?)"},
                        {"values", {std::to_string(i), std::string(2000, 'v')}}})
                      .has_value());
    }
    close_all();
    c.spoil(store());
    const auto bytes = read_bytes(store());

    Result<Json> refused;
    const auto load = [&] { refused = call(*sql_, "load", {{"db", kStoreUrl}}); };
    c.as_other_user ? as_nobody(load) : load();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(testing::error_of(refused),
              (Error{c.code, "database file " + store().string() + c.reason}));
    EXPECT_TRUE(read_bytes(store()) == bytes) << "the refused file was changed";
  }
}

TEST_F(SqlStoreTest, AFolderThatCannotBeCreatedFailsTheLoad) {
  const auto blocker = tmp_.path() / "a-file";
  std::ofstream(blocker) << "in the way";
  ScopedEnv xdg("XDG_CONFIG_HOME", blocker.string());
  EXPECT_EQ(testing::error_of(call(*sql_, "load", {{"db", kStoreUrl}})),
            (Error{ErrorCode::store_open_failed, "cannot create folder " +
                                                     (blocker / "com.pellora.desktop").string() +
                                                     ": Not a directory"}));
}

TEST_F(SqlStoreTest, WithoutXdgConfigHomeTheStoreLivesUnderHomeDotConfig) {
  const auto home = tmp_.path() / "home";
  ScopedEnv set_home("HOME", home.string());
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/dir")}) {
    SCOPED_TRACE(xdg.value_or("(unset)"));
    ScopedEnv unset("XDG_CONFIG_HOME", xdg);
    ASSERT_TRUE(call(*sql_, "load", {{"db", kStoreUrl}}).has_value());
    EXPECT_TRUE(fs::exists(home / ".config/com.pellora.desktop/pellora.db"));
  }
}

TEST_F(SqlStoreTest, UrlsOtherThanSqliteAndAFileNameAreRefused) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"pellora.db", "invalid database URL `pellora.db`: expected sqlite:<file name>"},
      {"postgres://localhost/pellora",
       "unsupported database scheme `postgres` in `postgres://localhost/pellora`: only sqlite is "
       "supported"},
      {"sqlite:",
       "invalid database URL `sqlite:`: the part after sqlite: must be a plain file name"},
      {"sqlite:../elsewhere.db",
       "invalid database URL `sqlite:../elsewhere.db`: the part after sqlite: must be a plain file "
       "name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(call(*sql_, "load", {{"db", c.url}})),
              (Error{ErrorCode::store_invalid_url, c.error}));
  }
  EXPECT_FALSE(fs::exists(config_home()));
}

}  // namespace
}  // namespace pellora::test
