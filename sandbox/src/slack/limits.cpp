// Slack's rate tiers, counted, with the control route that lowers them. The figures are the ones
// docs.slack.dev publishes: "Rate limits" (Tier 2 20+ per minute, Tier 4 100+ per minute, "per API
// method per workspace/team per app", "Rate limit windows are per minute", posting "no more than
// one message per second per channel" with "bursts over that limit for short periods") and each
// method's reference page for its tier.
#include "slack/limits.hpp"

namespace pellora::sandbox::slack {
namespace {

constexpr const char* kPostMessage = "chat.postMessage";
// Slack publishes no burst size ("Slack does not share precise burst limits externally"); a few
// posts at once pass, a steady stream over one a second does not.
constexpr int kPostBurst = 5;
constexpr int kMostPerMinute = 10000;
constexpr int kMostPerSecond = 100;
constexpr int kLargestBurst = 1000;

const std::map<std::string, int>& tiers() {
  static const std::map<std::string, int> kPerMinute = {
      {"search.messages", 20},         // Tier 2
      {"users.info", 100},             // Tier 4
      {"conversations.members", 100},  // Tier 4
  };
  return kPerMinute;
}

std::optional<int> whole_in(const Json& value, int lowest, int highest) {
  if (!value.is_number_integer() || value < lowest || value > highest) return std::nullopt;
  return value.get<int>();
}

}  // namespace

void Limits::reset() {
  per_minute_ = tiers();
  post_per_second_ = 1;
  post_burst_ = kPostBurst;
  windows_.clear();
  posts_.clear();
}

std::optional<int> Limits::admit(const std::string& method, const std::string& team,
                                 const std::string& app, const std::string& channel,
                                 TimePoint now) {
  const std::string key = method + "\n" + team + "\n" + app;
  if (method == kPostMessage) {
    return posts_.take(key + "\n" + channel, post_per_second_, post_burst_, now);
  }
  const auto limit = per_minute_.find(method);
  if (limit == per_minute_.end()) return std::nullopt;
  return windows_.take(key, limit->second, std::chrono::minutes(1), now);
}

ControlReply Limits::control(const std::string& method, const Json& body) {
  if (method == "DELETE") reset();
  if (method == "POST") {
    if (!body.is_object()) return control_error("the limits are a JSON object by method name");
    std::map<std::string, int> per_minute = per_minute_;
    int per_second = post_per_second_;
    int burst = post_burst_;
    for (const auto& [name, limit] : body.items()) {
      if (!limit.is_object()) return control_error("`" + name + "` must be an object");
      if (name == kPostMessage) {
        for (const auto& [field, value] : limit.items()) {
          if (field == "perSecond") {
            const auto n = whole_in(value, 1, kMostPerSecond);
            if (!n) return control_error("`perSecond` must be a whole number from 1 to 100");
            per_second = *n;
          } else if (field == "burst") {
            const auto n = whole_in(value, 1, kLargestBurst);
            if (!n) return control_error("`burst` must be a whole number from 1 to 1000");
            burst = *n;
          } else {
            return control_error("chat.postMessage takes `perSecond` and `burst`");
          }
        }
      } else if (per_minute.contains(name)) {
        if (limit.size() != 1 || !limit.contains("perMinute")) {
          return control_error("`" + name + "` takes `perMinute` only");
        }
        const auto n = whole_in(limit["perMinute"], 1, kMostPerMinute);
        if (!n) return control_error("`perMinute` must be a whole number from 1 to 10000");
        per_minute[name] = *n;
      } else {
        return control_error("no limit is counted for `" + name +
                             "`: search.messages, users.info, conversations.members or "
                             "chat.postMessage");
      }
    }
    per_minute_ = std::move(per_minute);
    post_per_second_ = per_second;
    post_burst_ = burst;
    windows_.clear();
    posts_.clear();
  }
  return ControlReply{200, json()};
}

Json Limits::json() const {
  Json out = Json::object();
  for (const auto& [name, per_minute] : per_minute_) out[name] = Json{{"perMinute", per_minute}};
  out[kPostMessage] = Json{{"perSecond", post_per_second_}, {"burst", post_burst_}};
  return out;
}

}  // namespace pellora::sandbox::slack
