// The redirect waits in progress, by port, so that one can be called off from another thread.
#pragma once
#include <cstdint>
#include <memory>

namespace pellora::oauth {

// One wait's entry, held by the waiting thread. It watches `wake()` beside its sockets; once that
// becomes readable someone wants the wait called off.
class PendingWait {
 public:
  enum class Outcome { pending, answered, cancelled, ended };
  struct Entry;

  // Registers a wait on `port`; the entry is withdrawn (as `ended`, unless settled before) when
  // the returned holder goes. Empty if no wake-up descriptor could be made.
  static std::unique_ptr<PendingWait> add(std::uint16_t port);
  explicit PendingWait(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  ~PendingWait();
  PendingWait(const PendingWait&) = delete;
  PendingWait& operator=(const PendingWait&) = delete;

  int wake() const;
  // The waiting thread's decision; the first one counts, and a caller of `cancel` is told it.
  void settle(Outcome outcome);

  // Calls off every wait pending on `port` and returns once each has settled: true if any of them
  // settled as cancelled, false if none was pending or a request that had already arrived won.
  static bool cancel(std::uint16_t port);

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace pellora::oauth
