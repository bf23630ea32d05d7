// Shared pieces of the SQL plug-in tests: a private configuration folder, calls that wait for their
// reply, and the sqlite3 command-line client for looking into the file as a user would.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/bridge/router.hpp"
#include "core/sql/sql_plugin.hpp"
#include "core/workers/thread_pool.hpp"
#include "pellora/command.hpp"
#include "support/outcomes.hpp"

namespace pellora::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pellora-sql-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets one environment variable for a scope, restoring what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Answer {
  Result<Json> result;
  std::thread::id thread;
};

// The SQL plug-in alone in a command table whose pool work runs on `executor`.
inline std::unique_ptr<CommandRouter> sql_table(Executor& executor,
                                                std::unique_ptr<Plugin> plugin) {
  auto table = std::make_unique<CommandRouter>(executor);
  table->add_plugin(std::move(plugin));
  return table;
}

// Starts "plugin:sql|<command>" as the page would; the future settles when the reply does, on
// whichever thread that is.
inline std::future<Answer> start(CommandRouter& sql, std::string_view command, const Json& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Reply reply([promise](Outcome r) {
    // Rows arrive as JSON text; the tests read them as a tree.
    promise->set_value({testing::as_tree(r), std::this_thread::get_id()});
  });
  sql.dispatch("plugin:sql|" + std::string(command), args, true, reply);
  return future;
}

inline Result<Json> call(CommandRouter& sql, std::string_view command, const Json& args) {
  return start(sql, command, args).get().result;
}

inline std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `sql` through the sqlite3 client against `file` and returns what it prints.
inline std::string sqlite_cli(const fs::path& file, const std::string& sql) {
  const fs::path script = file.parent_path().parent_path() / "cli-input.sql";
  std::ofstream(script) << sql << '\n';
  const std::string cmd = "sqlite3 -batch '" + file.string() + "' < '" + script.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  while (const auto n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The plug-in's commands over the real worker pool, with a fresh temporary configuration folder.
class SqlFixture : public ::testing::Test {
 protected:
  fs::path config_home() const { return tmp_.path() / "config"; }
  fs::path folder() const { return config_home() / "com.pellora.desktop"; }
  fs::path store() const { return folder() / "pellora.db"; }

  std::unique_ptr<CommandRouter> make_sql(MigrationMap migrations = store_migrations()) {
    return sql_table(pool_, make_sql_plugin(std::move(migrations)));
  }
  // Closes every file before the test looks at or changes it behind the plug-in's back.
  void close_all() { ASSERT_TRUE(call(*sql_, "close", Json::object()).has_value()); }

  TempDir tmp_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_home().string()};
  ThreadPool pool_{4};
  std::unique_ptr<CommandRouter> sql_ = make_sql();
};

inline const Json kStoreUrl = "sqlite:pellora.db";

}  // namespace pellora::test
