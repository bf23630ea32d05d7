// Owning handles for SQLite connections and statements, and the few calls built on them.
#pragma once
#include <sqlite3.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pellora::sqlite {

struct CloseDb {
  // close_v2 defers the close while statements are alive, so handle order never leaks a file.
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// SQLite's text for the connection's last error.
std::string message(sqlite3* db);

std::expected<Db, std::string> open(const std::string& path, int flags);

// Compiles the first statement of `sql`. `rest` receives the text after it, so callers can refuse
// a second statement instead of silently dropping it. A text with no statement yields a null Stmt.
std::expected<Stmt, std::string> prepare(sqlite3* db, std::string_view sql,
                                         std::string_view* rest = nullptr);

// A text column as a view valid until the next step; NULL reads as empty.
std::string_view column_text(sqlite3_stmt* stmt, int column);

// Runs one or more statements whose rows are not needed.
std::expected<void, std::string> exec(sqlite3* db, const std::string& sql);

}  // namespace pellora::sqlite
