// The few HTML pages a person sees in the sandbox: the consent page of an authorise request and
// the provider's error page. Every text that came in with a request is escaped.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pellora::sandbox {

inline constexpr const char* kHtmlType = "text/html; charset=utf-8";

std::string escape_html(std::string_view text);

struct ConsentPage {
  std::string provider;      // "Slack"
  std::string heading;       // what is being asked, e.g. "Pellora wants to access Northwind"
  std::string account;       // who is signed in, e.g. "Maya Okafor · maya@northwind.example"
  std::string scopes_title;  // e.g. "What will Pellora be able to do?"
  std::vector<std::string> scopes;  // one readable line each
  std::string return_to;            // the redirect URI the answer goes to
  std::string form_action;          // where Allow and Deny post back to
  std::string request_id;           // the held request the form answers
};

std::string consent_page(const ConsentPage& page);
std::string error_page(std::string_view provider, std::string_view title, std::string_view message);
// A bare page of the provider's own site (a message, a mail, an issue) at most `max_width` pixels
// wide; the title is escaped here, `body` must already be HTML.
std::string plain_page(std::string_view title, std::string_view body, int max_width);

}  // namespace pellora::sandbox
