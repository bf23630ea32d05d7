// The serial queue: one blocking worker at a time drains it, started when the first task arrives.
#include "core/commands/serial_queue.hpp"

#include <exception>
#include <iostream>
#include <utility>

namespace pellora {

SerialQueue::SerialQueue(Executor& executor) : executor_(executor) {}

void SerialQueue::push(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (state_->draining) return;
    state_->draining = true;
  }
  executor_.spawn_blocking([state = state_] { drain(state); });
}

void SerialQueue::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state->mutex);
      if (state->tasks.empty()) {
        state->draining = false;
        return;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "pellora: queued task failed: " << e.what() << '\n';
    }
  }
}

}  // namespace pellora
