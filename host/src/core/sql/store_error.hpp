// SQLite's failures as store errors: the code follows SQLite's own result code.
#pragma once
#include <sqlite3.h>

#include <string>
#include <utility>

#include "pellora/error.hpp"

namespace pellora {

// `otherwise` stands for SQLITE_ERROR, whose meaning depends on the step that failed: at prepare it
// is a statement SQLite cannot take (syntax, a missing table), while running it is anything else.
constexpr ErrorCode store_code(int result_code, ErrorCode otherwise = ErrorCode::store_error) {
  switch (result_code & 0xff) {
    case SQLITE_ERROR:
      return otherwise;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorCode::store_busy;
    case SQLITE_FULL:
      return ErrorCode::store_full;
    case SQLITE_CONSTRAINT:
      return ErrorCode::store_constraint;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorCode::store_damaged;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return ErrorCode::store_open_failed;
    case SQLITE_AUTH:
      return ErrorCode::store_not_allowed;
    // Only the statement time bound interrupts a connection.
    case SQLITE_INTERRUPT:
      return ErrorCode::store_timeout;
    default:
      return ErrorCode::store_error;
  }
}

// `message` with the code of the connection's last failure; read it before the next call on `db`.
inline Error store_error(sqlite3* db, std::string message,
                         ErrorCode otherwise = ErrorCode::store_error) {
  return {store_code(sqlite3_extended_errcode(db), otherwise), std::move(message)};
}

}  // namespace pellora
