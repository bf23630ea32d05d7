// The framework's plug-in commands the page is granted but this host lacks, the refusal texts, and
// the open_url address check.
#include "core/bridge/acl.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/text/clip.hpp"
#include "pellora/build_flavour.hpp"
#include "util/curl.hpp"

namespace pellora {

namespace {

struct GrantedGroup {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The framework-level sets the page is granted beside the three plug-ins this host registers (sql,
// opener and notification, whose entries come from the plug-ins themselves). They stay in the
// table so that the page's permission answers match the desktop framework the UI was written
// against: a call into one of them is answered "not found", while a group or command the table
// does not hold is refused by the permission check. Dropping them would turn those "not found"
// answers into permission refusals the UI does not expect.
const std::array<GrantedGroup, 9> kGrantedElsewhere{{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
}};

struct UrlParts {
  std::string scheme, host, port;
  bool has_userinfo = false;
};

std::optional<UrlParts> parse(std::string_view text) {
  // Control characters and spaces never belong in an address we hand to a browser.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  const util::CurlUrl u(curl_url());
  const std::string s(text);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = util::url_part(u, CURLUPART_SCHEME);
  auto host = util::url_part(u, CURLUPART_HOST);
  auto port = util::url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::move(*scheme);
  parts.host = std::move(*host);
  parts.port = std::move(*port);
  parts.has_userinfo = util::url_part(u, CURLUPART_USER).has_value();
  std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return parts;
}

}  // namespace

std::vector<Command> granted_elsewhere() {
  std::vector<Command> out;
  for (const auto& group : kGrantedElsewhere) {
    for (const auto command : group.commands) {
      out.push_back(Command{plugin_command_name(group.plugin, command), Runs::main_loop, true, {}});
    }
  }
  return out;
}

std::string plugin_command_name(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

Error acl_refusal(std::string_view full_name) {
  return {ErrorCode::command_not_allowed,
          "Command " + text::clip_quoted(full_name) + " not allowed by ACL"};
}

std::span<const std::string_view> open_url_patterns() { return flavour::kOpenUrlPatterns; }

bool url_matches_patterns(std::string_view url, std::span<const std::string_view> patterns) {
  const auto target = parse(url);
  if (!target || target->has_userinfo) return false;
  for (std::string_view pattern : patterns) {
    if (!pattern.ends_with("/*")) continue;
    pattern.remove_suffix(1);  // "scheme://host[:port]/"
    const auto allowed = parse(pattern);
    if (allowed && allowed->scheme == target->scheme && allowed->host == target->host &&
        allowed->port == target->port) {
      return true;
    }
  }
  return false;
}

Error open_url_refusal(std::string_view url) {
  return {ErrorCode::url_not_allowed, "Not allowed to open url " + text::clip_quoted(url)};
}

}  // namespace pellora
