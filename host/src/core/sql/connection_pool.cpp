// Connection pool: idle connections are reused, new ones opened up to the limit, then callers wait.
#include "core/sql/connection_pool.hpp"

#include <chrono>
#include <thread>

#include "core/sql/page_guard.hpp"
#include "core/sql/store_error.hpp"

namespace pellora {

namespace {

constexpr auto kBusyTimeout = std::chrono::seconds(5);

// Waits up to five seconds for a lock, like sqlite3_busy_timeout, but in short steps: a write here
// takes a fraction of a millisecond, and SQLite's own handler sleeps at least a whole one, which
// made writers from connectors syncing side by side queue up behind each other's sleeps.
int wait_for_lock(void*, int attempt) {
  // The handler runs on the thread executing the statement, one lock wait at a time.
  thread_local std::chrono::steady_clock::time_point started;
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) started = now;
  if (now - started >= kBusyTimeout) return 0;
  std::this_thread::sleep_for(attempt < 50 ? std::chrono::microseconds(50)
                                           : std::chrono::microseconds(1000));
  return 1;
}

}  // namespace

Result<sqlite::Db> open_connection(const std::string& path, bool create) {
  const std::string cannot_open = "cannot open database file " + path + ": ";
  // Each connection serves one task at a time, so SQLite's own per-connection mutex is not needed.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  auto db = sqlite::open(path, flags);
  if (!db) return failure(ErrorCode::store_open_failed, cannot_open + db.error());
  // SQLite quietly falls back to read-only when the file cannot be written; every later write
  // would then fail one by one, so the whole load is refused instead.
  if (sqlite3_db_readonly(db->get(), "main") == 1) {
    return failure(ErrorCode::store_open_failed,
                   "database file " + path + " is read-only: " + sqlite3_errstr(SQLITE_READONLY));
  }
  if (auto defensive = sql_guard::make_defensive(db->get()); !defensive) {
    return failure(defensive.error().code, cannot_open + defensive.error().message);
  }
  sqlite3_busy_handler(db->get(), wait_for_lock, nullptr);
  if (auto r = sqlite::exec(db->get(), "pragma foreign_keys = on"); !r) {
    return unexpected<Error>(
        store_error(db->get(), cannot_open + r.error(), ErrorCode::store_open_failed));
  }
  // In WAL mode NORMAL keeps every commit across a crash or a kill of the app and never corrupts
  // the file; only a power cut can take back the last commits, which the next sync fetches again.
  // It saves an fsync per statement, and the page writes one statement at a time. The pragma
  // reads the file header, so on a damaged file it fails here; the load's integrity check then
  // reports that file with its own reason, and FULL stays in force meanwhile.
  (void)sqlite::exec(db->get(), "pragma synchronous = normal");
  return std::move(*db);
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::string path, sqlite::Db first) {
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(path), std::move(first)));
}

ConnectionPool::ConnectionPool(std::string path, sqlite::Db first) : path_(std::move(path)) {
  idle_.push_back(std::move(first));
  open_ = 1;
}

ConnectionPool::Lease::~Lease() {
  if (pool_ && db_) pool_->give_back(std::move(db_));
}

Result<ConnectionPool::Lease> ConnectionPool::acquire() {
  {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !idle_.empty() || open_ < kMaxConnections; });
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(shared_from_this(), std::move(db));
    }
    ++open_;  // Reserves the slot so the open below can run without holding the lock.
  }
  auto db = open_connection(path_, false);
  if (!db) {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    returned_.notify_one();
    return unexpected<Error>(std::move(db.error()));
  }
  return Lease(shared_from_this(), std::move(*db));
}

void ConnectionPool::give_back(sqlite::Db db) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(db));
  }
  returned_.notify_one();
}

}  // namespace pellora
