// How Graph answers: its JSON content type, its error object, and its check of the bearer token.
#pragma once
#include <httplib.h>

#include <optional>
#include <string>

#include "core/service.hpp"

namespace pellora::sandbox::microsoft {

inline constexpr const char* kGraphJson =
    "application/json;odata.metadata=minimal;odata.streaming=true;IEEE754Compatible=false;"
    "charset=utf-8";

// Graph's error object, with the innerError Graph adds to every one.
void graph_error(httplib::Response& res, int status, const std::string& code,
                 const std::string& message);

// The claims of the request's bearer token when it may pass (for counting by app and mailbox);
// nullopt otherwise, answering nothing.
std::optional<Json> token_claims(const httplib::Request& req);

// True when the request's bearer token may pass; otherwise answers Graph's 401 and gives false.
// Any access token the sandbox minted passes until its `exp`, whether or not this run minted it.
bool authorised(const Context& context, const httplib::Request& req, httplib::Response& res);

}  // namespace pellora::sandbox::microsoft
