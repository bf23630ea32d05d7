// The control path's view of a provider's counted limits.
#include "core/limits.hpp"

namespace pellora::sandbox {

ControlReply Limits::control(const std::string& method, const Json& body) {
  if (method == "DELETE") reset();
  if (method == "POST") {
    if (!body.is_object()) return control_error("the limits are a JSON object");
    // Checked whole before any is set, so a refused body changes nothing.
    Values next = values_;
    for (const auto& [name, numbers] : body.items()) {
      const auto group = next.find(name);
      if (group == next.end()) return control_error("there is no limit named `" + name + "`");
      if (!numbers.is_object()) return control_error("`" + name + "` must be an object");
      for (const auto& [number, value] : numbers.items()) {
        const auto found = group->second.find(number);
        if (found == group->second.end()) {
          return control_error("`" + name + "` has no number `" + number + "`");
        }
        if (!value.is_number_integer() || value.get<long long>() < 0 ||
            value.get<long long>() > most_) {
          return control_error("`" + name + "." + number + "` must be a whole number from 0 to " +
                               std::to_string(most_));
        }
        found->second = value.get<long long>();
      }
    }
    values_ = std::move(next);
  }
  return ControlReply{200, json()};
}

Json Limits::json() const {
  Json out = Json::object();
  for (const auto& [name, numbers] : values_) {
    out[name] = Json::object();
    for (const auto& [number, value] : numbers) out[name][number] = value;
  }
  return out;
}

}  // namespace pellora::sandbox
