// The registry of redirect waits in progress, and calling one off from another thread.
#include "core/oauth/pending_waits.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "util/unique_fd.hpp"

namespace pellora::oauth {

struct PendingWait::Entry {
  std::uint16_t port;
  util::UniqueFd wake;
  Outcome outcome = Outcome::pending;  // guarded by the registry's mutex
};

namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable settled;
  std::vector<std::shared_ptr<PendingWait::Entry>> waits;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// A waiting thread settles after a poll round and a sweep that never block, so this bound only
// guards against a wait that stopped watching its descriptor.
constexpr auto kSettleBound = std::chrono::seconds(10);

}  // namespace

std::unique_ptr<PendingWait> PendingWait::add(std::uint16_t port) {
  util::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return nullptr;
  auto entry = std::make_shared<Entry>(Entry{port, std::move(wake)});
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.waits.push_back(entry);
  return std::make_unique<PendingWait>(std::move(entry));
}

PendingWait::~PendingWait() {
  settle(Outcome::ended);
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  std::erase(r.waits, entry_);
}

int PendingWait::wake() const { return entry_->wake.get(); }

void PendingWait::settle(Outcome outcome) {
  Registry& r = registry();
  {
    const std::lock_guard lock(r.mutex);
    if (entry_->outcome != Outcome::pending) return;
    entry_->outcome = outcome;
  }
  r.settled.notify_all();
}

bool PendingWait::cancel(std::uint16_t port) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  std::vector<std::shared_ptr<Entry>> called_off;
  for (const auto& entry : r.waits) {
    if (entry->port != port || entry->outcome != Outcome::pending) continue;
    const std::uint64_t one = 1;
    if (::write(entry->wake.get(), &one, sizeof one) == sizeof one) called_off.push_back(entry);
  }
  if (called_off.empty()) return false;
  r.settled.wait_for(lock, kSettleBound, [&] {
    return std::ranges::none_of(called_off,
                                [](const auto& e) { return e->outcome == Outcome::pending; });
  });
  return std::ranges::any_of(called_off,
                             [](const auto& e) { return e->outcome == Outcome::cancelled; });
}

}  // namespace pellora::oauth
