// Authorisation codes, PKCE and the consent flow.
#include "core/oauth.hpp"

#include "core/crypto.hpp"
#include "core/http.hpp"

namespace pellora::sandbox {
namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(10);

void redirect(httplib::Response& res, const std::string& location) {
  res.status = 302;
  res.set_header("Location", location);
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

std::optional<ApproveMode> parse_approve_mode(std::string_view text) {
  if (text == "page") return ApproveMode::Page;
  if (text == "approve") return ApproveMode::Approve;
  if (text == "deny") return ApproveMode::Deny;
  return std::nullopt;
}

std::string_view approve_mode_name(ApproveMode mode) {
  switch (mode) {
    case ApproveMode::Approve:
      return "approve";
    case ApproveMode::Deny:
      return "deny";
    case ApproveMode::Page:
      break;
  }
  return "page";
}

bool pkce_matches(std::string_view verifier, std::string_view challenge) {
  return !challenge.empty() && same_text(base64url(sha256(verifier)), challenge);
}

std::string redirect_with(const std::string& uri,
                          const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = uri;
  char separator = uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : params) {
    out += separator;
    out += httplib::detail::encode_query_param(name) + "=" +
           httplib::detail::encode_query_param(value);
    separator = '&';
  }
  return out;
}

std::string error_redirect(const std::string& redirect_uri, const std::string& state,
                           const std::string& error, const std::string& description) {
  return redirect_with(redirect_uri,
                       {{"error", error}, {"error_description", description}, {"state", state}});
}

void redirect_error(httplib::Response& res, const std::string& redirect_uri,
                    const std::string& state, const std::string& error,
                    const std::string& description) {
  res.status = 302;
  res.set_header("Location", error_redirect(redirect_uri, state, error, description));
}

void CodeBook::add(std::string code, AuthRequest request, TimePoint issued) {
  codes_[std::move(code)] = Entry{std::move(request), issued, false};
}

std::expected<AuthRequest, CodeBook::Refusal> CodeBook::redeem(const std::string& code,
                                                               TimePoint now) {
  const auto found = codes_.find(code);
  if (found == codes_.end()) return std::unexpected(Refusal::Unknown);
  Entry& entry = found->second;
  if (entry.used) return std::unexpected(Refusal::Used);
  entry.used = true;
  if (now - entry.issued > kCodeLifetime) return std::unexpected(Refusal::Expired);
  return entry.request;
}

void ConsentFlow::answer(ApproveMode mode, const AuthRequest& request,
                         const std::string& form_action, httplib::Response& res) {
  if (mode == ApproveMode::Approve) return redirect(res, hooks_.allow(request));
  if (mode == ApproveMode::Deny) return redirect(res, hooks_.deny(request));
  const std::string id = base64url(random_bytes(18));
  held_[id] = request;
  ConsentPage page = hooks_.page(request);
  page.form_action = form_action;
  page.request_id = id;
  res.set_header("Cache-Control", "no-store");
  res.set_content(consent_page(page), kHtmlType);
}

void ConsentFlow::decide(const httplib::Request& req, httplib::Response& res) {
  const auto found = held_.find(req.get_param_value("request"));
  const std::string decision = req.get_param_value("decision");
  if (found == held_.end() || (decision != "allow" && decision != "deny")) {
    return reply_error_page(res, 400, hooks_.provider, "This request is no longer valid",
                            "The sign-in request was already answered or has expired. "
                            "Start again from the app.");
  }
  const AuthRequest request = found->second;
  held_.erase(found);
  redirect(res, decision == "allow" ? hooks_.allow(request) : hooks_.deny(request));
}

}  // namespace pellora::sandbox
