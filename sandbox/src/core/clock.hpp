// The fixtures' clock: fixture times are minutes before the moment the sandbox started (or was
// last reset), so a demo always shows things that arrived a little while ago.
#pragma once
#include <chrono>
#include <string>

namespace pellora::sandbox {

using SystemClock = std::chrono::system_clock;
using TimePoint = SystemClock::time_point;

class FixtureClock {
 public:
  explicit FixtureClock(TimePoint start = SystemClock::now()) : start_(start) {}

  TimePoint start() const { return start_; }
  TimePoint minutes_ago(double minutes) const {
    return start_ - std::chrono::duration_cast<SystemClock::duration>(
                        std::chrono::duration<double, std::ratio<60>>(minutes));
  }

 private:
  TimePoint start_;
};

// The time now, to the millisecond, as the providers keep the times of what arrives.
TimePoint now_millis();
// Whole seconds since 1970-01-01 UTC.
long long unix_seconds(TimePoint t);
// "2024-05-01T09:00:00Z": whole seconds, as Graph writes message times.
std::string iso_seconds(TimePoint t);
// "2024-05-01T09:00:00.000Z", as the request log writes its times.
std::string iso_millis(TimePoint t);
// "2024-05-01 09:00:00Z", as the identity platform writes the time of an error.
std::string identity_timestamp(TimePoint t);
// `t` in UTC through strftime's `pattern`, e.g. "%b %d, %Y".
std::string utc_text(TimePoint t, const char* pattern);

}  // namespace pellora::sandbox
