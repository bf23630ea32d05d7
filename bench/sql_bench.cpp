// SQL service figures: the store's mention writes and list through the plug-in's commands, into a
// real file in a temporary configuration folder.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/router.hpp"
#include "core/sql/sql_plugin.hpp"
#include "core/workers/thread_pool.hpp"
#include "support/store_statements.hpp"

namespace {

using pellora::Json;
using pellora::Outcome;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The UI's statements, from the file the UI is built from.
const std::string kSaveMention = pellora::testing::store_statement("saveMention");
const std::string kListMentions = pellora::testing::store_statement("listMentions");
const Json kDb = "sqlite:pellora.db";
constexpr int kRows = 2000;

// Through the command table, as the page's calls go: decoded here, run on the pool.
std::future<Outcome> start(pellora::CommandRouter& sql, std::string_view command, Json args) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  sql.dispatch("plugin:sql|" + std::string(command), args, true,
               pellora::Reply([promise](Outcome r) { promise->set_value(std::move(r)); }));
  return future;
}

Json save_args(int i) {
  const auto id = "slack-17" + std::to_string(100000 + i) + ".000200";
  const std::string text = "Hey @ada, could you look at the release notes for build " +
                           std::to_string(i) + " before the call this afternoon?";
  char created[32];
  std::snprintf(created, sizeof created, "2024-05-01T%02d:%02d:%02d.000Z", i / 3600 % 24,
                i / 60 % 60, i % 60);
  return {{"db", kDb},
          {"query", kSaveMention},
          {"values",
           {id, "slack", "slack", "Grace Hopper", "#release", text, text,
            "https://example.slack.com/archives/C1/p" + std::to_string(i), nullptr, "today",
            nullptr, i % 3 ? Json("1714554000.000100") : Json(nullptr), nullptr, "new", created,
            "2024-05-01T09:00:00.000Z"}}};
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool check(const Outcome& r) {
  if (!r) std::fprintf(stderr, "sql_bench: %s\n", r.error().message.c_str());
  return r.has_value();
}

}  // namespace

int main() {
  std::string dir = (fs::temp_directory_path() / "pellora-sql-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  int status = 0;
  {
    pellora::ThreadPool pool{std::max(4u, std::thread::hardware_concurrency())};
    pellora::CommandRouter sql(pool);
    sql.add_plugin(pellora::make_sql_plugin());
    auto* plugin = &sql;
    if (!check(start(*plugin, "load", {{"db", kDb}}).get())) return 1;

    // As a connector writes: each statement awaited before the next is sent.
    auto t = Clock::now();
    for (int i = 0; i < kRows && status == 0; ++i) {
      if (!check(start(*plugin, "execute", save_args(i)).get())) status = 1;
    }
    const double sequential = ms_since(t);

    std::vector<double> lists;
    std::size_t rows = 0;
    for (int run = 0; run < 7 && status == 0; ++run) {
      t = Clock::now();
      const auto r = start(*plugin, "select",
                           {{"db", kDb}, {"query", kListMentions}, {"values", Json::array()}})
                         .get();
      // The rows arrive as the JSON text the bridge sends on.
      lists.push_back(ms_since(t));
      if (!check(r)) status = 1;
      if (r) rows = r->parse().size();
    }

    // Three connectors syncing at once send their writes without waiting for each other.
    t = Clock::now();
    std::vector<std::future<Outcome>> pending;
    for (int i = 0; i < kRows; ++i) pending.push_back(start(*plugin, "execute", save_args(i)));
    for (auto& p : pending) {
      if (!check(p.get())) status = 1;
    }
    const double concurrent = ms_since(t);

    if (status == 0) {
      const auto first = lists.front();
      std::sort(lists.begin(), lists.end());
      std::printf("sql: saveMention, %d statements one after another: %.0f ms = %.0f rows/s\n",
                  kRows, sequential, kRows / (sequential / 1000));
      std::printf("sql: saveMention, %d statements in flight together: %.0f ms = %.0f rows/s\n",
                  kRows, concurrent, kRows / (concurrent / 1000));
      std::printf(
          "sql: listMentions of %zu rows (select and JSON text): %.1f ms median of %zu, "
          "first %.1f ms\n",
          rows, lists[lists.size() / 2], lists.size(), first);
    }
  }
  fs::remove_all(dir);
  return status;
}
