// The store's migrations: the compiled-in list, and applying it to a connection with bookkeeping.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pellora/error.hpp"

namespace pellora {

namespace migrations {
// Generated from host/migrations/*.sql: file name and text, sorted by name.
std::vector<std::pair<std::string_view, std::string_view>> embedded_files();
}  // namespace migrations

struct Migration {
  std::int64_t version;
  std::string description;
  std::string_view script;
};

// Database URL to its migrations, in version order.
using MigrationMap = std::map<std::string, std::vector<Migration>, std::less<>>;

// The migrations compiled in from host/migrations, registered for the store's URL only.
MigrationMap store_migrations();

// The table in which applied migrations are recorded.
inline constexpr std::string_view kMigrationTable = "_pellora_migrations";

// Brings the database up to the last migration, each pending one in a transaction of its own.
// Refuses to touch a database whose history does not match `list` (store.migration). A migration
// that fails is store.migration too, unless SQLite names a cause of its own (store.busy,
// store.full).
Result<void> apply_migrations(sqlite3* db, std::span<const Migration> list);

}  // namespace pellora
