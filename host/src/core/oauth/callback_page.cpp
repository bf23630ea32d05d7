// Byte-exact responses of the loopback listener.
#include "core/oauth/callback_page.hpp"

#include <time.h>

#include <cstdio>

namespace pellora::oauth {
namespace {

// Builds whole HTTP/1.1 responses as strings. Both kinds share one head builder, which ends with
// the blank line, so a body can simply be appended. The caller passes the time in, so equal
// arguments give equal bytes.
constexpr std::string_view kServer = "Pellora";

std::string head(std::string_view status_line, std::chrono::system_clock::time_point now,
                 std::string_view content_type, std::size_t length) {
  std::string out;
  out.append("HTTP/1.1 ").append(status_line).append("\r\n");
  out.append("Server: ").append(kServer).append("\r\n");
  out.append("Date: ").append(http_date(now)).append("\r\n");
  // An empty type leaves the field out, as the bodiless 400 needs.
  if (!content_type.empty()) out.append("Content-Type: ").append(content_type).append("\r\n");
  out.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  return out;
}

}  // namespace

std::string http_date(std::chrono::system_clock::time_point when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  struct tm utc {};
  // gmtime_r fills the local struct, so concurrent calls share no buffer. Time zero gives weekday
  // 4, month 0 and year 70, printed as "Thu, 01 Jan 1970 00:00:00 GMT".
  gmtime_r(&seconds, &utc);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[utc.tm_wday % 7], utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

std::string callback_response(std::string_view method, std::chrono::system_clock::time_point now) {
  // The length counts bytes, so the page's dash adds three, and it is announced for HEAD too. The
  // method match is case-sensitive: "head" would get the body.
  std::string out = head("200 OK", now, "text/html; charset=utf-8", kCallbackPage.size());
  if (method != "HEAD") out.append(kCallbackPage);
  return out;
}

std::string bad_request_response(std::chrono::system_clock::time_point now) {
  return head("400 Bad Request", now, {}, 0);
}

}  // namespace pellora::oauth
