// Where command work runs: a fixed pool for request tasks, and blocking workers for long waits.
#pragma once
#include <functional>

namespace pellora {

class Executor {
 public:
  virtual ~Executor() = default;
  // A short task (an HTTP exchange, a SQL statement) on the fixed pool.
  virtual void spawn(std::function<void()> task) = 0;
  // A task that may wait for minutes (the OAuth redirect); never occupies a pool worker.
  virtual void spawn_blocking(std::function<void()> task) = 0;
};

}  // namespace pellora
