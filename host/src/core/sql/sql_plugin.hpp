// The SQL plug-in: load, execute, select and close on SQLite files in the configuration folder.
#pragma once
#include <memory>

#include "pellora/executor.hpp"
#include "pellora/plugin.hpp"

namespace pellora {
std::unique_ptr<Plugin> make_sql_plugin(Executor& executor);
}
