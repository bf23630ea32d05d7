// The tray's count of what waits for the user: its texts and the page's command that sets it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pellora/command.hpp"
#include "pellora/tray.hpp"

namespace pellora {

// What the tray says for `count` things waiting: the tooltip, and the short label beside the icon
// (empty when nothing waits, so the icon stands alone as it does at start).
struct TrayCountTexts {
  std::string tooltip;
  std::string label;
};
TrayCountTexts tray_count_texts(std::uint64_t count);

// The largest count the page may send.
inline constexpr std::uint64_t kMaxTrayCount = 4294967295u;

// `tray_set_count {count}`: a whole number from 0 to kMaxTrayCount, shown at once on the main
// loop, which owns the tray. `tray` must outlive every call.
std::vector<Command> tray_commands(Tray& tray);

}  // namespace pellora
