// The SQL plug-in: load, execute, select and close on SQLite files in the configuration folder.
#pragma once
#include <memory>

#include "core/sql/migrations.hpp"
#include "pellora/plugin.hpp"

namespace pellora {

// Carries the store's compiled-in migrations.
std::unique_ptr<Plugin> make_sql_plugin();
std::unique_ptr<Plugin> make_sql_plugin(MigrationMap migrations);

}  // namespace pellora
