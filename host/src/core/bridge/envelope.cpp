// The reply envelope: the value's text spliced in as it is, an error's text escaped as JSON.
#include "core/bridge/envelope.hpp"

namespace pellora::bridge {

std::string reply_envelope(const Outcome& outcome) {
  if (outcome) return "{\"ok\":true,\"value\":" + outcome->text + "}";
  const Error& e = outcome.error();
  std::string out = "{\"ok\":false,\"error\":" +
                    Json(e.message).dump(-1, ' ', false, Json::error_handler_t::replace);
  // A message the host could not read is refused in the envelope's original form, which callers
  // posting to the handler without the shim read; the shim names this one failure itself.
  if (e.code != ErrorCode::message_malformed) {
    out += ",\"code\":\"" + std::string(code_name(e.code)) + "\"";
  }
  return out + "}";
}

}  // namespace pellora::bridge
