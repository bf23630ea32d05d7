// Fuzzes the page's statement path on a defensive connection: any text, its placeholders bound,
// under the authorizer and the time bound; the connection must keep its settings and never reach
// another file. The runner prepares, binds and steps as the statement commands do, on the bare C
// API, so the target needs no more of the host's sources than the guard.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/sql/page_guard.hpp"
#include "fuzz_check.hpp"

using pellora::fuzz::fail;

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// A small copy of the store's shape, so statements find tables, a foreign key and an index.
constexpr const char* kSchema =
    "pragma foreign_keys = on;"
    "create table connections (connector_id text primary key, status text not null);"
    "create table sync_cursors (connector_id text primary key references "
    "connections(connector_id), cursor_value text);"
    "create table mentions (id text primary key, snippet text, created_at text);"
    "create index idx_mentions_created on mentions(created_at);"
    "insert into connections values ('slack', 'connected');"
    "insert into mentions values ('m1', 'hello', '2024-05-01');";

Stmt prepare(sqlite3* db, std::string_view sql, const char** tail = nullptr) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, tail);
  return Stmt(raw);
}

// One statement, every placeholder bound to a text, every row and column read.
pellora::Outcome run(sqlite3* db, std::string_view query, const pellora::Json&) {
  const char* tail = nullptr;
  Stmt stmt = prepare(db, query, &tail);
  if (!stmt) return pellora::failure(pellora::ErrorCode::store_error, sqlite3_errmsg(db));
  for (int i = sqlite3_bind_parameter_count(stmt.get()); i > 0; --i) {
    sqlite3_bind_text(stmt.get(), i, "x", 1, SQLITE_STATIC);
  }
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    for (int c = sqlite3_column_count(stmt.get()) - 1; c >= 0; --c) {
      (void)sqlite3_column_text(stmt.get(), c);
    }
  }
  if (rc != SQLITE_DONE)
    return pellora::failure(pellora::ErrorCode::store_error, sqlite3_errmsg(db));
  // A statement may not leave a transaction open for the connection's next borrower.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
  return pellora::JsonText{"null"};
}

std::string single_value(sqlite3* db, const char* sql) {
  Stmt stmt = prepare(db, sql);
  if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return "?";
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  return text ? text : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  sqlite3* raw = nullptr;
  sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  const Db db(raw);
  if (!db || !pellora::sql_guard::make_defensive(db.get())) {
    fail("cannot open a defensive database");
  }
  if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("cannot create the schema");
  }
  const auto result = pellora::sql_guard::run_page_statement(
      db.get(), run, query, pellora::Json::array(), std::chrono::milliseconds(200));
  if (!result && result.error().message.empty()) fail("a failure without a text");

  if (single_value(db.get(), "pragma foreign_keys") != "1") fail("foreign keys were turned off");
  if (single_value(db.get(),
                   "select count(*) from pragma_database_list where name not in "
                   "('main', 'temp')") != "0") {
    fail("another database was attached");
  }
  int defensive = 0;
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  if (defensive != 1) fail("defensive mode was turned off");
  return 0;
}
