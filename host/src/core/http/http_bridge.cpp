// Placeholder until the HTTP bridge lands.
#include "core/http/http_bridge.hpp"

namespace pellora::http {
CommandResult get_json(const std::string&, const std::optional<std::string>&, const Limits&) {
  return CommandResult::failure("not implemented");
}
CommandResult post_json(const std::string&, const std::optional<std::string>&, const Json&,
                        const Limits&) {
  return CommandResult::failure("not implemented");
}
CommandResult post_form(const std::string&, const std::optional<std::string>&,
                        const std::map<std::string, std::string>&, const Limits&) {
  return CommandResult::failure("not implemented");
}
}  // namespace pellora::http
