// Time texts in the forms the providers write them.
#include "core/clock.hpp"

#include <cstdio>
#include <ctime>

namespace pellora::sandbox {
namespace {

std::tm utc(TimePoint t) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds(t));
  std::tm out{};
  gmtime_r(&seconds, &out);
  return out;
}

}  // namespace

TimePoint now_millis() { return std::chrono::floor<std::chrono::milliseconds>(SystemClock::now()); }

std::string utc_text(TimePoint t, const char* pattern) {
  const std::tm tm = utc(t);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

long long unix_seconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string iso_seconds(TimePoint t) { return utc_text(t, "%Y-%m-%dT%H:%M:%SZ"); }

std::string iso_millis(TimePoint t) {
  const auto ms =
      std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03lldZ", static_cast<long long>(ms));
  return utc_text(t, "%Y-%m-%dT%H:%M:%S") + fraction;
}

std::string identity_timestamp(TimePoint t) { return utc_text(t, "%Y-%m-%d %H:%M:%SZ"); }

}  // namespace pellora::sandbox
