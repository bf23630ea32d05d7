// The defensive connection settings, the authorizer's table and the statement time bound.
#include "core/sql/page_guard.hpp"

#include <array>
#include <span>

namespace pellora::sql_guard {

namespace {

// Pragmas that only report. A value after one of the first list is a write (`journal_mode =
// delete`); the second list reads about a table or index named in its argument.
constexpr std::array<std::string_view, 18> kReadPragmas = {
    "application_id",  "collation_list",    "compile_options", "data_version",   "database_list",
    "encoding",        "foreign_key_check", "foreign_keys",    "freelist_count", "function_list",
    "integrity_check", "journal_mode",      "page_count",      "page_size",      "quick_check",
    "schema_version",  "synchronous",       "user_version",
};
constexpr std::array<std::string_view, 10> kReadPragmasWithArgument = {
    "foreign_key_check", "foreign_key_list", "index_info", "index_list", "index_xinfo",
    "integrity_check",   "quick_check",      "table_info", "table_list", "table_xinfo",
};

// SQLite hands names over as the statement spelled them.
bool same_name(const char* name, std::string_view wanted) {
  return name && sqlite3_strnicmp(name, wanted.data(), static_cast<int>(wanted.size())) == 0 &&
         name[wanted.size()] == '\0';
}

bool listed(std::span<const std::string_view> list, const char* name) {
  for (const auto entry : list) {
    if (same_name(name, entry)) return true;
  }
  return false;
}

// How many virtual-machine steps pass between two looks at the clock. Measured on a select of
// 2,000 mention-sized rows (0.54 ms): checking every 100, 1,000 or 10,000 steps costs nothing
// measurable (within 1%), and at 1,000 a runaway stops 0.03 ms past its deadline.
constexpr int kStepsPerCheck = 1000;

struct Watch {
  std::chrono::steady_clock::time_point deadline;
  std::string refused;  // the authorizer's reason for its last refusal
  bool stopped = false;
};

int authorize(void* data, int action, const char* arg1, const char* arg2, const char*,
              const char*) {
  const auto why = refusal(action, arg1, arg2);
  if (why.empty()) return SQLITE_OK;
  static_cast<Watch*>(data)->refused = why;
  return SQLITE_DENY;
}

int past_deadline(void* data) {
  auto* watch = static_cast<Watch*>(data);
  if (std::chrono::steady_clock::now() < watch->deadline) return 0;
  watch->stopped = true;
  return 1;
}

std::string describe(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

Result<void> make_defensive(sqlite3* db) {
  struct Setting {
    int option;
    int value;
    const char* name;
  };
  static constexpr Setting kSettings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode"},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, "fts3_tokenizer registration"},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "untrusted schema"},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "extension loading"},
  };
  for (const auto& s : kSettings) {
    int now = -1;
    if (sqlite3_db_config(db, s.option, s.value, &now) != SQLITE_OK || now != s.value) {
      return failure(ErrorCode::store_open_failed,
                     std::string("cannot set ") + s.name + " on the connection");
    }
  }
  // Any attached file would be outside the configuration folder; vacuum attaches one too.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  return {};
}

std::string_view refusal(int action, const char* arg1, const char* arg2) {
  switch (action) {
    case SQLITE_ATTACH:
      // Vacuum goes through an attach as well, so both are named.
      return "attach and vacuum are not allowed: a statement may not open another database file";
    case SQLITE_DETACH:
      return "detach is not allowed";
    case SQLITE_PRAGMA:
      if (listed(arg2 ? std::span<const std::string_view>(kReadPragmasWithArgument)
                      : std::span<const std::string_view>(kReadPragmas),
                 arg1)) {
        return {};
      }
      return "this pragma is not allowed: connection settings belong to the app, and only "
             "pragmas that read the schema or the settings may run";
    case SQLITE_FUNCTION:
      // The one-argument form returns a native address; the two-argument form, given a bound
      // value, still takes one.
      if (same_name(arg2, "fts3_tokenizer")) return "fts3_tokenizer is not allowed";
      if (same_name(arg2, "load_extension")) return "load_extension is not allowed";
      return {};
    default:
      return {};
  }
}

Outcome run_page_statement(sqlite3* db, Outcome (*runner)(sqlite3*, std::string_view, const Json&),
                           std::string_view query, const Json& values,
                           std::chrono::milliseconds limit) {
  Watch watch{std::chrono::steady_clock::now() + limit, {}, false};
  sqlite3_set_authorizer(db, authorize, &watch);
  sqlite3_progress_handler(db, kStepsPerCheck, past_deadline, &watch);
  Outcome result = runner(db, query, values);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  if (!result) {
    // Only SQLite's own texts are replaced: "the query holds more than one SQL statement" may
    // follow a refusal of the second statement and stays as it is. A refusal inside vacuum
    // surfaces as the bare code's text.
    Error& error = result.error();
    if (watch.stopped && error.message == sqlite3_errstr(SQLITE_INTERRUPT)) {
      error = {ErrorCode::store_timeout,
               "the statement ran longer than " + describe(limit) + " and was stopped"};
    } else if (!watch.refused.empty() && (error.message.starts_with("not authorized") ||
                                          error.message == sqlite3_errstr(SQLITE_AUTH))) {
      error = {ErrorCode::store_not_allowed, watch.refused};
    }
  }
  return result;
}

}  // namespace pellora::sql_guard
