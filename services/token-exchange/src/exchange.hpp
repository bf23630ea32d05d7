// POST /jira/token: the app's request checked and completed with the client credentials, the
// authorisation server's reply passed back in OAuth form with none of its own words.
#pragma once
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config.hpp"
#include "upstream.hpp"

namespace pellora::token_exchange {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxRequestBody = std::size_t{16} * 1024;

// An answer to the app: a status and a JSON body, either the token reply fields or
// {error, error_description}.
struct Answer {
  int status = 200;
  Json body;
};

// What one exchange did, for the answer and the log line.
struct Exchanged {
  Answer answer;
  // "authorization_code", "refresh_token", or "-" for anything else: the field is the app's text
  // and is only logged when it is one of the two names.
  std::string grant = "-";
  // The error code for the log: the answer's, "other" when the authorisation server's code is
  // not one OAuth defines (the answer then carries one that is), "-" for a token reply.
  std::string error = "-";
};

using PostUpstream = std::function<std::expected<UpstreamReply, UpstreamFailure>(
    const std::string& url, const std::string& body)>;

// One exchange, from the app's Content-Type and body to the answer.
Exchanged exchange(const Config& config, std::string_view content_type, std::string_view body,
                   const PostUpstream& post);

// The answer for a reply of the authorisation server, or for a failed call to it. An error keeps
// its status and, when OAuth defines it, its code; its description is always ours: the server's
// text may quote what it was sent, the client secret included.
Answer answer_for_upstream(const std::expected<UpstreamReply, UpstreamFailure>& reply);

// Whether `code` is an error code OAuth defines for its endpoints.
bool is_oauth_error_code(std::string_view code);

// {error, error_description} with a status.
Answer oauth_error(int status, std::string error, std::string description);

}  // namespace pellora::token_exchange
