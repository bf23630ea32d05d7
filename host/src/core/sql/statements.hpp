// Running one bound statement on a connection: execute's counts and select's rows as JSON.
#pragma once
#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>

#include "pellora/json.hpp"

namespace pellora {

// [rows affected, last inserted row id].
std::expected<Json, std::string> run_execute(sqlite3* db, std::string_view query,
                                             const Json& values);

// An array of objects keyed by column name, written straight out as JSON text: a list of a few
// thousand mentions would otherwise be built as a tree only to be serialised at once.
std::expected<std::string, std::string> run_select(sqlite3* db, std::string_view query,
                                                   const Json& values);

// `s` as a JSON string literal; ill-formed UTF-8 is replaced with U+FFFD.
void append_json_string(std::string& out, std::string_view s);

}  // namespace pellora
