// Counting a provider's requests against its rate limits, for any provider that throttles: a window
// of so many requests per period, and a bucket that refills at a steady rate with room for a burst.
// Keys are whatever the provider counts by (method, workspace, app, channel, mailbox); the time
// comes from the caller, so the counting can be tested without waiting.
#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "core/clock.hpp"

namespace pellora::sandbox {

// A sliding window: at most `limit` requests in any `period`.
class WindowCounter {
 public:
  // Counts a request for `key` at `now` and answers nullopt when fewer than `limit` were counted in
  // the `period` before it. Otherwise counts nothing (a refused request does not lengthen the wait)
  // and answers the whole seconds until the oldest leaves the window, at least 1: a Retry-After.
  std::optional<int> take(const std::string& key, int limit, std::chrono::seconds period,
                          TimePoint now);
  void clear() { counted_.clear(); }

 private:
  std::map<std::string, std::deque<TimePoint>> counted_;
};

// A token bucket: `burst` requests at once, then `per_second` on average.
class TokenBucket {
 public:
  // Takes a token for `key` at `now` (nullopt), or answers the whole seconds until one is back, at
  // least 1, taking nothing.
  std::optional<int> take(const std::string& key, double per_second, int burst, TimePoint now);
  void clear() { levels_.clear(); }

 private:
  struct Level {
    double tokens;
    TimePoint at;
  };
  std::map<std::string, Level> levels_;
};

}  // namespace pellora::sandbox
