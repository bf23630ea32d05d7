// Up to ten connections to one database file, each lent to one task at a time.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pellora/error.hpp"
#include "util/sqlite.hpp"

namespace pellora {

// Opens one connection the way every pooled connection must be: read-write, defensive, foreign
// keys enforced, and waiting up to five seconds on a lock before a statement fails. A file that
// cannot be opened or written is store.open_failed.
Result<sqlite::Db> open_connection(const std::string& path, bool create);

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  static constexpr std::size_t kMaxConnections = 10;

  // `first` is an open connection to `path`; more are opened on demand.
  static std::shared_ptr<ConnectionPool> create(std::string path, sqlite::Db first);

  // A borrowed connection; it goes back to the pool when the lease ends. The lease keeps the pool
  // alive, so a pool replaced or closed while a statement runs finishes that statement first.
  class Lease {
   public:
    Lease(std::shared_ptr<ConnectionPool> pool, sqlite::Db db)
        : pool_(std::move(pool)), db_(std::move(db)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    sqlite3* get() const { return db_.get(); }

   private:
    std::shared_ptr<ConnectionPool> pool_;
    sqlite::Db db_;
  };

  // Waits while all connections are lent out; fails only when a new connection cannot be opened.
  Result<Lease> acquire();

 private:
  ConnectionPool(std::string path, sqlite::Db first);
  void give_back(sqlite::Db db);

  std::string path_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<sqlite::Db> idle_;
  std::size_t open_ = 0;
};

}  // namespace pellora
