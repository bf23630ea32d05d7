// Fixed worker pool; tasks run in arrival order on whichever worker is free.
#include "core/workers/thread_pool.hpp"

#include <exception>
#include <iostream>

namespace pellora {

ThreadPool::ThreadPool(unsigned workers) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void ThreadPool::spawn_blocking(std::function<void()> task) {
  std::thread([t = std::move(task)] {
    try {
      t();
    } catch (const std::exception& e) {
      std::cerr << "pellora: blocking task failed: " << e.what() << '\n';
    }
  }).detach();
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "pellora: task failed: " << e.what() << '\n';
    }
  }
}

}  // namespace pellora
