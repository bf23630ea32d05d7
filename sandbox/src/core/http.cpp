// Reading a request and writing an answer, as every provider's routes do.
#include "core/http.hpp"

#include "core/html.hpp"
#include "core/text.hpp"

namespace pellora::sandbox {

void reply_json(httplib::Response& res, const Json& body, int status, const char* content_type) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), content_type);
}

void reply_error_page(httplib::Response& res, int status, std::string_view provider,
                      std::string_view title, std::string_view message) {
  res.status = status;
  res.set_content(error_page(provider, title, message), kHtmlType);
}

Json body_json(const httplib::Request& req) { return Json::parse(req.body, nullptr, false); }

std::optional<std::string> json_string(const Json& json, const std::string& name) {
  if (!json.is_object()) return std::nullopt;
  const auto found = json.find(name);
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string json_text(const Json& json, const std::string& name) {
  return json_string(json, name).value_or("");
}

std::string bearer_token(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  if (value.size() > 7 && lower(value.substr(0, 7)) == "bearer ") return value.substr(7);
  return {};
}

std::string raw_path(const httplib::Request& req) {
  return req.target.substr(0, req.target.find('?'));
}

std::optional<int> whole_param(const httplib::Request& req, const char* name, int fallback) {
  if (!req.has_param(name)) return fallback;
  return whole_number(req.get_param_value(name));
}

}  // namespace pellora::sandbox
