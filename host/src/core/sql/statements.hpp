// Running one bound statement on a connection: execute's counts and select's rows as JSON.
#pragma once
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "pellora/error.hpp"
#include "pellora/json.hpp"
#include "pellora/outcome.hpp"

namespace pellora {

// Failures: store.invalid_statement for a query that is not one statement SQLite can prepare,
// values that do not fit its placeholders, a blob column or a transaction left open; otherwise the
// code of SQLite's own result (store.constraint, store.busy, store.full, …).

// [rows affected, last inserted row id].
Result<Json> run_execute(sqlite3* db, std::string_view query, const Json& values);

// An array of objects keyed by column name, written straight out as JSON text: a list of a few
// thousand mentions would otherwise be built as a tree only to be serialised at once.
Result<JsonText> run_select(sqlite3* db, std::string_view query, const Json& values);

// `s` as a JSON string literal; ill-formed UTF-8 is replaced with U+FFFD.
void append_json_string(std::string& out, std::string_view s);

}  // namespace pellora
