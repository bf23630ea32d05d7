// The four SQL commands: arguments are read on the caller's thread, all database work on the pool.
#include "core/sql/sql_plugin.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/commands/args.hpp"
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

std::string not_loaded(std::string_view key) {
  return "database " + text::clip_quoted(key) + " is not loaded";
}

CommandResult load(SqlState& state, const std::string& url) {
  auto name = database_file_name(url);
  if (!name) return CommandResult::failure(name.error());
  std::lock_guard lock(state.load_mutex);
  auto folder = configuration_folder();
  if (!folder) return CommandResult::failure(folder.error());
  std::span<const Migration> list;
  if (const auto it = state.migrations.find(url); it != state.migrations.end()) list = it->second;
  auto pool = open_store(*folder / *name, list);
  if (!pool) return CommandResult::failure(pool.error());
  std::shared_ptr<ConnectionPool> replaced;
  {
    std::lock_guard pools_lock(state.pools_mutex);
    replaced = std::exchange(state.pools[url], std::move(*pool));
  }
  // `replaced` closes here, outside the registry's lock, or later when the statements still
  // using it have finished.
  return CommandResult::success(url);
}

using Runner = CommandResult (*)(sqlite3*, std::string_view, const Json&);

CommandResult execute_runner(sqlite3* db, std::string_view query, const Json& values) {
  auto r = run_execute(db, query, values);
  return r ? CommandResult::success(std::move(*r)) : CommandResult::failure(r.error());
}

CommandResult select_runner(sqlite3* db, std::string_view query, const Json& values) {
  auto r = run_select(db, query, values);
  return r ? CommandResult::success_text(std::move(*r)) : CommandResult::failure(r.error());
}

// The bound values: an array, refused in the decoder's wording like every other argument.
args::Decoded<Json> read_values(const args::Reader& reader, std::string_view command) {
  auto values = reader.json("values");
  if (values && !values->is_array()) {
    return std::unexpected("invalid args `values` for command `" + std::string(command) +
                           "`: invalid type: " + args::describe_unexpected(*values) +
                           ", expected a sequence");
  }
  return values;
}

CommandResult run(SqlState& state, const std::string& key, const std::string& query,
                  const Json& values, Runner runner) {
  const auto pool = state.find(key);
  if (!pool) return CommandResult::failure(not_loaded(key));
  auto lease = pool->acquire();
  if (!lease) return CommandResult::failure(lease.error());
  return sql_guard::run_page_statement(lease->get(), runner, query, values);
}

CommandResult close(SqlState& state, const std::optional<std::string>& key) {
  std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> closing;
  {
    std::lock_guard lock(state.pools_mutex);
    if (!key) {
      closing.swap(state.pools);
    } else if (auto node = state.pools.extract(*key)) {
      closing.insert(std::move(node));
    } else {
      return CommandResult::failure(not_loaded(*key));
    }
  }
  // `closing` ends here, outside the lock: closing a file checkpoints its log, which takes time.
  return CommandResult::success(true);
}

class SqlPlugin final : public Plugin {
 public:
  SqlPlugin(Executor& executor, MigrationMap migrations)
      : executor_(executor), state_(std::make_shared<SqlState>(std::move(migrations))) {}

  std::string_view name() const override { return "sql"; }

  bool handle(std::string_view command, const Json& args, const Reply& reply) override {
    const args::Reader reader(command, args);
    if (command == "load") {
      auto db = reader.text("db");
      if (!db) return refuse(reply, db.error());
      spawn(reply, [url = std::move(*db)](SqlState& s) { return load(s, url); });
    } else if (command == "execute" || command == "select") {
      auto db = reader.text("db");
      if (!db) return refuse(reply, db.error());
      auto query = reader.text("query");
      if (!query) return refuse(reply, query.error());
      auto values = read_values(reader, command);
      if (!values) return refuse(reply, values.error());
      const Runner runner = command == "execute" ? execute_runner : select_runner;
      spawn(reply, [key = std::move(*db), q = std::move(*query), v = std::move(*values),
                    runner](SqlState& s) { return run(s, key, q, v, runner); });
    } else if (command == "close") {
      auto db = reader.optional_text("db");
      if (!db) return refuse(reply, db.error());
      spawn(reply, [key = std::move(*db)](SqlState& s) { return close(s, key); });
    } else {
      return false;
    }
    return true;
  }

 private:
  static bool refuse(const Reply& reply, std::string error) {
    reply.fail(std::move(error));
    return true;
  }

  template <typename Work>
  void spawn(const Reply& reply, Work work) {
    executor_.spawn([state = state_, reply, work = std::move(work)] { reply(work(*state)); });
  }

  Executor& executor_;
  std::shared_ptr<SqlState> state_;
};

}  // namespace

std::unique_ptr<Plugin> make_sql_plugin(Executor& executor) {
  return make_sql_plugin(executor, store_migrations());
}

std::unique_ptr<Plugin> make_sql_plugin(Executor& executor, MigrationMap migrations) {
  return std::make_unique<SqlPlugin>(executor, std::move(migrations));
}

}  // namespace pellora
