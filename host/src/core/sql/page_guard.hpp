// What a connection lets page statements do: defensive settings, an authorizer, a time bound.
#pragma once
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>

#include "pellora/error.hpp"
#include "pellora/json.hpp"
#include "pellora/outcome.hpp"

namespace pellora::sql_guard {

// The UI's statements take milliseconds; this only ever stops a runaway one.
inline constexpr std::chrono::milliseconds kStatementTimeLimit{10'000};

// Connection-wide settings that close what SQL text alone could otherwise reach: native pointers
// through fts3_tokenizer, extension loading, other database files, functions run from a schema,
// and writes that corrupt the file (writable_schema, shadow tables, raw pages). Fails with
// store.open_failed naming the setting that did not take.
Result<void> make_defensive(sqlite3* db);

// Why the authorizer refuses an action, or empty when it allows it. Exposed so the table of
// allowed pragmas can be read and tested on its own.
std::string_view refusal(int action, const char* arg1, const char* arg2);

// Runs one statement from the page with the authorizer on and under the time bound, both taken off
// again afterwards so the connection's own work (loading, migrating) is never refused. A refusal
// (store.not_allowed) or a stop (store.timeout) replaces SQLite's terse "not authorized" /
// "interrupted" with the reason.
Outcome run_page_statement(sqlite3* db, Outcome (*runner)(sqlite3*, std::string_view, const Json&),
                           std::string_view query, const Json& values,
                           std::chrono::milliseconds limit = kStatementTimeLimit);

}  // namespace pellora::sql_guard
