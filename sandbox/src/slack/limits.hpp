// Slack's Web API rate limits as the sandbox counts them, per method, per workspace, per app:
// one-minute windows for the tiered methods (search.messages Tier 2, users.info and
// conversations.members Tier 4), and one message per second per channel with short bursts for
// chat.postMessage. Tests lower them through `/_sandbox/limits` to reach them quickly.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/rate_limit.hpp"
#include "core/service.hpp"

namespace pellora::sandbox::slack {

class Limits {
 public:
  Limits() { reset(); }

  // Counts a call of `method` by the app `app` in the workspace `team` (and, for
  // chat.postMessage, into `channel`): nullopt when it may go ahead, else the seconds Slack's
  // Retry-After names. Methods without a limit here always go ahead.
  std::optional<int> admit(const std::string& method, const std::string& team,
                           const std::string& app, const std::string& channel = {},
                           TimePoint now = SystemClock::now());

  // `/_sandbox/limits`: GET shows the limits; POST lowers or raises some
  // ({"search.messages": {"perMinute": 3}, "chat.postMessage": {"perSecond": 1, "burst": 2}}) and
  // starts counting afresh; DELETE brings back Slack's and starts afresh.
  ControlReply control(const std::string& method, const Json& body);
  void reset();

 private:
  Json json() const;

  std::map<std::string, int> per_minute_;  // by method
  int post_per_second_ = 1;
  int post_burst_ = 1;
  WindowCounter windows_;
  TokenBucket posts_;
};

}  // namespace pellora::sandbox::slack
