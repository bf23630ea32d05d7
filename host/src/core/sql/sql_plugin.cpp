// The four SQL commands: their decoders, and handlers that do all database work on the pool.
#include "core/sql/sql_plugin.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/commands/args.hpp"
#include "core/commands/entry.hpp"
#include "core/sql/page_guard.hpp"
#include "core/sql/statements.hpp"
#include "core/sql/store_file.hpp"
#include "core/text/clip.hpp"

namespace pellora {

namespace {

// Shared with the tasks in flight, so a task that outlives the plug-in still has its registry.
struct SqlState {
  explicit SqlState(MigrationMap m) : migrations(std::move(m)) {}

  const MigrationMap migrations;
  std::mutex pools_mutex;
  std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> pools;
  // Loads run one at a time, so two loads of one file never race to apply the same migration.
  std::mutex load_mutex;

  std::shared_ptr<ConnectionPool> find(std::string_view key) {
    std::lock_guard lock(pools_mutex);
    const auto it = pools.find(key);
    return it == pools.end() ? nullptr : it->second;
  }
};

Error not_loaded(std::string_view key) {
  return {ErrorCode::store_not_loaded, "database " + text::clip_quoted(key) + " is not loaded"};
}

Result<Json> load(SqlState& state, const std::string& url) {
  auto name = database_file_name(url);
  if (!name) return unexpected<Error>(std::move(name.error()));
  std::lock_guard lock(state.load_mutex);
  auto folder = configuration_folder();
  if (!folder) return unexpected<Error>(std::move(folder.error()));
  std::span<const Migration> list;
  if (const auto it = state.migrations.find(url); it != state.migrations.end()) list = it->second;
  auto pool = open_store(*folder / *name, list);
  if (!pool) return unexpected<Error>(std::move(pool.error()));
  std::shared_ptr<ConnectionPool> replaced;
  {
    std::lock_guard pools_lock(state.pools_mutex);
    replaced = std::exchange(state.pools[url], std::move(*pool));
  }
  // `replaced` closes here, outside the registry's lock, or later when the statements still
  // using it have finished.
  return Json(url);
}

using Runner = Outcome (*)(sqlite3*, std::string_view, const Json&);

Outcome execute_runner(sqlite3* db, std::string_view query, const Json& values) {
  return to_outcome(run_execute(db, query, values));
}

Outcome select_runner(sqlite3* db, std::string_view query, const Json& values) {
  return run_select(db, query, values);
}

// One statement call's arguments, read in this order.
struct Statement {
  std::string db;
  std::string query;
  Json values;  // an array
};

Result<std::string> decode_load(const args::Reader& r) { return r.text("db"); }

Result<Statement> decode_statement(const args::Reader& r) {
  auto db = r.text("db");
  if (!db) return unexpected<Error>(std::move(db.error()));
  auto query = r.text("query");
  if (!query) return unexpected<Error>(std::move(query.error()));
  auto values = r.sequence("values");
  if (!values) return unexpected<Error>(std::move(values.error()));
  return Statement{std::move(*db), std::move(*query), std::move(*values)};
}

// Without a key, every loaded database is closed.
Result<std::optional<std::string>> decode_close(const args::Reader& r) {
  return r.optional_text("db");
}

Outcome run(SqlState& state, const Statement& s, Runner runner) {
  const auto pool = state.find(s.db);
  if (!pool) return unexpected<Error>(not_loaded(s.db));
  auto lease = pool->acquire();
  if (!lease) return unexpected<Error>(std::move(lease.error()));
  return sql_guard::run_page_statement(lease->get(), runner, s.query, s.values);
}

Result<Json> close(SqlState& state, const std::optional<std::string>& key) {
  std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> closing;
  {
    std::lock_guard lock(state.pools_mutex);
    if (!key) {
      closing.swap(state.pools);
    } else if (auto node = state.pools.extract(*key)) {
      closing.insert(std::move(node));
    } else {
      return unexpected<Error>(not_loaded(*key));
    }
  }
  // `closing` ends here, outside the lock: closing a file checkpoints its log, which takes time.
  return Json(true);
}

// Every command opens, reads or writes a file, so all of them run on the pool.
class SqlPlugin final : public Plugin {
 public:
  explicit SqlPlugin(MigrationMap migrations)
      : state_(std::make_shared<SqlState>(std::move(migrations))) {}

  std::string_view name() const override { return "sql"; }

  std::vector<Command> commands() override {
    const auto state = state_;
    std::vector<Command> table;
    table.push_back(entry("load", Runs::pool, decode_load,
                          [state](const std::string& url) { return load(*state, url); }));
    table.push_back(entry("execute", Runs::pool, decode_statement,
                          [state](const Statement& s) { return run(*state, s, execute_runner); }));
    table.push_back(entry("select", Runs::pool, decode_statement,
                          [state](const Statement& s) { return run(*state, s, select_runner); }));
    table.push_back(
        entry("close", Runs::pool, decode_close,
              [state](const std::optional<std::string>& key) { return close(*state, key); }));
    return table;
  }

 private:
  std::shared_ptr<SqlState> state_;
};

}  // namespace

std::unique_ptr<Plugin> make_sql_plugin() { return make_sql_plugin(store_migrations()); }

std::unique_ptr<Plugin> make_sql_plugin(MigrationMap migrations) {
  return std::make_unique<SqlPlugin>(std::move(migrations));
}

}  // namespace pellora
