// A fixed set of threads for the blocking part of a request: the call to the authorisation server.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora::token_exchange {

class WorkerPool {
 public:
  // Runs once on a worker; `cancelled` when the pool was told to stop before the job began, so
  // that every job still ends (and its connection is answered) exactly once.
  using Job = std::function<void(bool cancelled)>;

  explicit WorkerPool(std::size_t threads);
  // Cancels what still waits and joins the threads once their running jobs end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Job job);
  // Jobs that have not begun, and any submitted from now on, run cancelled.
  void cancel_waiting();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool cancelling_ = false;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pellora::token_exchange
