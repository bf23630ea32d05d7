// Sliding windows and token buckets over the caller's clock.
#include "core/rate_limit.hpp"

#include <algorithm>
#include <cmath>

namespace pellora::sandbox {
namespace {

// Whole seconds, rounded up, never less than one: a Retry-After of 0 would invite a retry that
// is refused again.
int whole_seconds_up(SystemClock::duration wait) {
  const double seconds = std::chrono::duration<double>(wait).count();
  return std::max(1, static_cast<int>(std::ceil(seconds)));
}

}  // namespace

std::optional<int> WindowCounter::take(const std::string& key, int limit,
                                       std::chrono::seconds period, TimePoint now) {
  std::deque<TimePoint>& times = counted_[key];
  while (!times.empty() && times.front() <= now - period) times.pop_front();
  if (static_cast<int>(times.size()) < limit) {
    times.push_back(now);
    return std::nullopt;
  }
  // With a lowered limit more than `limit` may still be in the window: the request waits until
  // enough of them have left it.
  const TimePoint frees = times[times.size() - static_cast<std::size_t>(limit)] + period;
  return whole_seconds_up(frees - now);
}

std::optional<int> TokenBucket::take(const std::string& key, double per_second, int burst,
                                     TimePoint now) {
  const auto found = levels_.find(key);
  Level level = found == levels_.end() ? Level{static_cast<double>(burst), now} : found->second;
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - level.at).count());
  level.tokens = std::min(static_cast<double>(burst), level.tokens + elapsed * per_second);
  level.at = now;
  if (level.tokens >= 1.0) {
    level.tokens -= 1.0;
    levels_[key] = level;
    return std::nullopt;
  }
  levels_[key] = level;
  return whole_seconds_up(std::chrono::duration_cast<SystemClock::duration>(
      std::chrono::duration<double>((1.0 - level.tokens) / per_second)));
}

}  // namespace pellora::sandbox
