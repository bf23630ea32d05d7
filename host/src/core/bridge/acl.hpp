// The compiled-in permission set: which plug-in commands the page may call, and where open_url may
// go.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellora {

// "plugin:<plugin>|<command>" split in two; nullopt for names without the prefix or the bar.
struct PluginCommandName {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommandName> split_plugin_command(std::string_view name);

// Whether a plug-in command is in the allow-list for the main window's own content.
bool plugin_command_allowed(std::string_view full_name);

std::string acl_refusal(std::string_view full_name);  // "Command <name> not allowed by ACL"

// The open_url scope of this build flavour: patterns "scheme://host[:port]/*".
std::span<const std::string_view> open_url_patterns();

// Whether `url` matches one of `patterns`: same scheme, same host, same port (the scheme's default
// when the pattern gives none), any path and query. A URL with user info never matches.
bool url_matches_patterns(std::string_view url, std::span<const std::string_view> patterns);

std::string open_url_refusal(std::string_view url);  // "Not allowed to open url <url>"

}  // namespace pellora
