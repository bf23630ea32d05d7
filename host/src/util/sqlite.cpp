// SQLite open, prepare and exec with errors as values.
#include "util/sqlite.hpp"

namespace pellora::sqlite {

std::string message(sqlite3* db) {
  const char* text = sqlite3_errmsg(db);
  return text ? text : "out of memory";
}

std::expected<Db, std::string> open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);  // SQLite hands out a handle even when opening fails; it must be closed too.
  if (rc != SQLITE_OK) return std::unexpected(db ? message(db.get()) : sqlite3_errstr(rc));
  return db;
}

std::expected<Stmt, std::string> prepare(sqlite3* db, std::string_view sql,
                                         std::string_view* rest) {
  if (sql.empty()) {
    // SQLite refuses a null text pointer, which an empty view may carry.
    if (rest) *rest = {};
    return Stmt();
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(message(db));
  if (rest) {
    *rest = tail ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view{};
  }
  return stmt;
}

std::string_view column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (!text) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

std::expected<void, std::string> exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(message(db));
  }
  return {};
}

}  // namespace pellora::sqlite
