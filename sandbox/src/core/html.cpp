// HTML pages built from escaped pieces; there is no template engine to forget an escape in.
#include "core/html.hpp"

namespace pellora::sandbox {
namespace {

constexpr std::string_view kStyle = R"(
body{font:15px/1.45 system-ui,sans-serif;background:#f4f2ee;color:#1d1c1d;margin:0}
main{max-width:460px;margin:64px auto;background:#fff;border-radius:12px;padding:32px;
box-shadow:0 2px 12px rgba(0,0,0,.08)}
.provider{font-size:13px;letter-spacing:.08em;text-transform:uppercase;color:#616061}
h1{font-size:22px;margin:8px 0 4px}
.account{color:#616061;margin:0 0 20px}
ul{padding-left:20px}
li{margin:6px 0}
.return{font-size:13px;color:#616061;word-break:break-all}
form{display:flex;gap:12px;justify-content:flex-end;margin-top:24px}
button{font:inherit;padding:8px 20px;border-radius:6px;border:1px solid #bbb;background:#fff;cursor:pointer}
button.allow{background:#007a5a;border-color:#007a5a;color:#fff}
.error h1{color:#b3261e}
)";

std::string head(std::string_view title) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  out += "<title>" + escape_html(title) + "</title><style>";
  out += kStyle;
  out += "</style></head>\n";
  return out;
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string consent_page(const ConsentPage& page) {
  std::string out = head(page.provider + " · " + page.heading);
  out += "<body><main>\n<div class=\"provider\">" + escape_html(page.provider) + "</div>\n";
  out += "<h1>" + escape_html(page.heading) + "</h1>\n";
  out += "<p class=\"account\">" + escape_html(page.account) + "</p>\n";
  out += "<p>" + escape_html(page.scopes_title) + "</p>\n<ul>\n";
  for (const std::string& scope : page.scopes) out += "<li>" + escape_html(scope) + "</li>\n";
  out += "</ul>\n<p class=\"return\">You will be sent back to " + escape_html(page.return_to) +
         "</p>\n";
  out += "<form method=\"post\" action=\"" + escape_html(page.form_action) + "\">\n";
  out +=
      "<input type=\"hidden\" name=\"request\" value=\"" + escape_html(page.request_id) + "\">\n";
  out += "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>\n";
  out +=
      "<button type=\"submit\" name=\"decision\" value=\"allow\" class=\"allow\" autofocus>"
      "Allow</button>\n";
  out += "</form>\n</main></body></html>\n";
  return out;
}

std::string error_page(std::string_view provider, std::string_view title,
                       std::string_view message) {
  std::string out = head(std::string(provider) + " · " + std::string(title));
  out +=
      "<body><main class=\"error\">\n<div class=\"provider\">" + escape_html(provider) + "</div>\n";
  out += "<h1>" + escape_html(title) + "</h1>\n<p>" + escape_html(message) + "</p>\n";
  out += "</main></body></html>\n";
  return out;
}

std::string plain_page(std::string_view title, std::string_view body, int max_width) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
         escape_html(title) +
         "</title></head><body style=\"font:15px/1.45 system-ui,sans-serif;max-width:" +
         std::to_string(max_width) + "px;margin:48px auto\">\n" + std::string(body) +
         "</body></html>\n";
}

}  // namespace pellora::sandbox
