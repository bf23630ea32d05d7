// Signed JWTs and the token-reply options of the control path.
#include "core/tokens.hpp"

#include <algorithm>

#include "core/crypto.hpp"

namespace pellora::sandbox {

std::string sandbox_jwt(const Json& header, const Json& payload) {
  const std::string signed_part = base64url(header.dump()) + "." + base64url(payload.dump());
  return signed_part + "." + base64url(sandbox_mac(signed_part));
}

std::optional<Json> sandbox_jwt_payload(const std::string& token) {
  const std::size_t first = token.find('.'), last = token.rfind('.');
  if (first == std::string::npos || first == last) return std::nullopt;
  if (!same_text(token.substr(last + 1), base64url(sandbox_mac(token.substr(0, last))))) {
    return std::nullopt;
  }
  Json payload =
      Json::parse(base64_decode(token.substr(first + 1, last - first - 1)), nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  return payload;
}

ControlReply NextTokenReply::control(const std::string& method, const Json& body) {
  if (method == "DELETE") next_.reset();
  if (method == "POST") {
    auto options = parse(body);
    if (!options) return control_error(options.error());
    next_ = *options;
  }
  return ControlReply{200, json()};
}

TokenReplyOptions NextTokenReply::take(const std::string& grant) {
  if (!next_ || (!next_->grant.empty() && next_->grant != grant)) return {};
  TokenReplyOptions options = *next_;
  if (next_->once) next_.reset();
  return options;
}

std::expected<TokenReplyOptions, std::string> NextTokenReply::parse(const Json& body) const {
  if (!body.is_object()) return std::unexpected("the options are a JSON object");
  TokenReplyOptions options;
  if (body.contains("grant")) {
    if (body["grant"] != "authorization_code" && body["grant"] != "refresh_token") {
      return std::unexpected("`grant` must be \"authorization_code\" or \"refresh_token\"");
    }
    options.grant = body["grant"];
  }
  if (body.contains("omit")) {
    std::string allowed;
    for (const std::string& field : omittable_) {
      allowed += (allowed.empty() ? "\"" : " and \"") + field + "\"";
    }
    if (!body["omit"].is_array()) return std::unexpected("`omit` must be a list");
    for (const Json& field : body["omit"]) {
      if (!field.is_string() || std::find(omittable_.begin(), omittable_.end(),
                                          field.get<std::string>()) == omittable_.end()) {
        return std::unexpected("`omit` may hold " + allowed);
      }
      options.omit.insert(field.get<std::string>());
    }
  }
  if (body.contains("expiresIn")) {
    if (!body["expiresIn"].is_number_integer() || body["expiresIn"] < 1 ||
        body["expiresIn"] > 86400) {
      return std::unexpected("`expiresIn` must be whole seconds from 1 to 86400");
    }
    options.expires_in = body["expiresIn"].get<int>();
  }
  if (body.contains("once")) {
    if (!body["once"].is_boolean()) return std::unexpected("`once` must be true or false");
    options.once = body["once"];
  }
  return options;
}

Json NextTokenReply::json() const {
  if (!next_) return Json{{"next", nullptr}};
  Json omit = Json::array();
  // In the order the provider lists them, not the set's.
  for (const std::string& field : omittable_) {
    if (next_->omits(field)) omit.push_back(field);
  }
  Json next{{"omit", omit}, {"once", next_->once}};
  if (!next_->grant.empty()) next["grant"] = next_->grant;
  if (next_->expires_in) next["expiresIn"] = *next_->expires_in;
  return Json{{"next", next}};
}

}  // namespace pellora::sandbox
