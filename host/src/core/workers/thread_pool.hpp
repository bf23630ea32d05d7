// The fixed worker pool and the blocking workers behind the Executor interface.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pellora/executor.hpp"

namespace pellora {

class ThreadPool final : public Executor {
 public:
  explicit ThreadPool(unsigned workers);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> task) override;
  // Each blocking task gets a detached thread of its own: waits are few and long, and quitting
  // must not wait for them.
  void spawn_blocking(std::function<void()> task) override;

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pellora
