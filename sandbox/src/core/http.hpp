// Reading a request and writing an answer, as every provider's routes do: JSON in and out, the
// bearer token, the path as sent, whole-number parameters and the provider's error page.
#pragma once
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::sandbox {

using Json = nlohmann::ordered_json;

// Sets the reply to JSON text; invalid UTF-8 from a request is replaced, never thrown on.
void reply_json(httplib::Response& res, const Json& body, int status = 200,
                const char* content_type = "application/json; charset=utf-8");
// Answers with the provider's error page (HTML) and the status.
void reply_error_page(httplib::Response& res, int status, std::string_view provider,
                      std::string_view title, std::string_view message);

// The request body as JSON, or discarded when it is not JSON.
Json body_json(const httplib::Request& req);
// The member `name` of a JSON object when it is a text; nullopt for anything else.
std::optional<std::string> json_string(const Json& json, const std::string& name);
// As json_string, with "" for anything else.
std::string json_text(const Json& json, const std::string& name);

// The request's bearer token; empty when there is none.
std::string bearer_token(const httplib::Request& req);
// The path part of the request target exactly as it arrived, percent-escapes and all.
std::string raw_path(const httplib::Request& req);
// A whole-number query parameter (see whole_number): `fallback` when absent, nullopt when it is
// not one.
std::optional<int> whole_param(const httplib::Request& req, const char* name, int fallback);

}  // namespace pellora::sandbox
