// An executor that holds tasks until the test runs them, keeping pool and blocking work apart.
#pragma once
#include <deque>
#include <functional>

#include "pellora/executor.hpp"

namespace pellora::testing {

class HeldExecutor final : public Executor {
 public:
  std::deque<std::function<void()>> pool, blocking;
  void spawn(std::function<void()> task) override { pool.push_back(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { blocking.push_back(std::move(task)); }
  void run_pool() { run(pool); }
  void run_blocking() { run(blocking); }

 private:
  // Tasks may queue more while they run; each is taken off before it runs.
  static void run(std::deque<std::function<void()>>& queue) {
    while (!queue.empty()) {
      auto t = std::move(queue.front());
      queue.pop_front();
      t();
    }
  }
};

}  // namespace pellora::testing
