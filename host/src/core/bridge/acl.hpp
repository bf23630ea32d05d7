// The permission set's fixed parts: the framework's commands the page is granted that this host
// lacks, the refusal texts, and where open_url may go.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellora/command.hpp"
#include "pellora/error.hpp"

namespace pellora {

// "plugin:<plugin>|<command>", the name the page calls a plug-in's command by.
std::string plugin_command_name(std::string_view plugin, std::string_view command);

// Command table entries without a handler for the desktop framework's plug-in commands the page
// is granted but this host does not provide: each is answered "not found", not refused.
std::vector<Command> granted_elsewhere();

Error acl_refusal(std::string_view full_name);  // "Command <name> not allowed by ACL"

// The open_url scope of this build flavour: patterns "scheme://host[:port]/*".
std::span<const std::string_view> open_url_patterns();

// Whether `url` matches one of `patterns`: same scheme, same host, same port (the scheme's default
// when the pattern gives none), any path and query. A URL with user info never matches.
bool url_matches_patterns(std::string_view url, std::span<const std::string_view> patterns);

Error open_url_refusal(std::string_view url);  // "Not allowed to open url <url>"

}  // namespace pellora
