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

// An array of objects keyed by column name.
std::expected<Json, std::string> run_select(sqlite3* db, std::string_view query,
                                            const Json& values);

}  // namespace pellora
