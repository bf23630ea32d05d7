// Tasks run one at a time, in the order they were queued, on blocking workers.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "pellora/executor.hpp"

namespace pellora {

// For work that may wait on the user (a keyring's unlock prompt): it never holds a pool worker,
// calls keep the order the page made them in, and only one waits on the user at a time.
class SerialQueue {
 public:
  explicit SerialQueue(Executor& executor);
  void push(std::function<void()> task);

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool draining = false;
  };
  static void drain(const std::shared_ptr<State>& state);

  Executor& executor_;
  // Shared with the worker draining it, so a queue dropped meanwhile is finished first.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pellora
