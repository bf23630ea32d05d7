// Start at login: the desktop's autostart entry that starts Pellora hidden in the tray.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/args.hpp"
#include "pellora/command.hpp"
#include "pellora/error.hpp"

namespace pellora::autostart {

// Named as the installed launcher is, so the session shows the same name and icon for both.
inline constexpr std::string_view kFileName = "com.pellora.desktop.desktop";

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when it is unset or not absolute.
std::filesystem::path folder();

// One Exec argument: as it is when it needs no quotes, else double-quoted with the desktop
// entry's escapes, so a path with spaces still names one program.
std::string exec_argument(std::string_view arg);

// The whole entry for the program at `executable`.
std::string entry_text(std::string_view executable);

// {"enabled": bool}: true only when the entry exists and starts this program hidden, so a file
// someone else left under our name does not show as our switch turned on.
Result<Json> state(const std::filesystem::path& folder, std::string_view executable);

// Writes the entry (the folder made 0700 when missing; a temporary file in the same folder then
// renamed over it, so a crash never leaves half an entry) or removes it. Failures are worded for
// the page.
Result<void> set(const std::filesystem::path& folder, std::string_view executable, bool enabled);

Result<bool> decode_set(const args::Reader& r);

// `autostart_get` and `autostart_set {enabled}`, on the pool since both touch the disk.
std::vector<Command> commands();

}  // namespace pellora::autostart
