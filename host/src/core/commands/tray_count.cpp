// The tray's count of what waits for the user: its texts and the page's command that sets it.
#include "core/commands/tray_count.hpp"

#include <string_view>
#include <utility>

#include "core/commands/args.hpp"
#include "core/commands/entry.hpp"
#include "core/config/app_config.hpp"

namespace pellora {

namespace {

constexpr std::string_view kCommand = "tray_set_count";

// Strict: a whole number in range, so a page that sends a text, a fraction or a negative number
// hears about it instead of the tray showing something else. The page's numbers are doubles, so
// 3.0 counts as 3.
Result<std::uint64_t> decode_count(const args::Reader& r) {
  auto value = r.json("count");
  if (!value) return unexpected<Error>(std::move(value.error()));
  const Json& v = *value;
  const std::string expected = "expected a whole number from 0 to " + std::to_string(kMaxTrayCount);
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMaxTrayCount) {
    return v.get<std::uint64_t>();
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v.get<std::int64_t>()) <= kMaxTrayCount) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d >= 0 && d <= static_cast<double>(kMaxTrayCount) &&
        d == static_cast<double>(static_cast<std::uint64_t>(d))) {
      return static_cast<std::uint64_t>(d);
    }
  }
  const std::string kind = v.is_number() ? "invalid value: " : "invalid type: ";
  return unexpected(
      args::rejection(kCommand, "count", kind + args::describe_unexpected(v) + ", " + expected));
}

}  // namespace

// The sentence Triage shows above its list, so the tray and the window say the same.
TrayCountTexts tray_count_texts(std::uint64_t count) {
  if (count == 0) return {std::string(config::kTrayTooltip), {}};
  const std::string n = std::to_string(count);
  return {std::string(config::kTrayTooltip) + " \u2014 " + n + " things are waiting for you.", n};
}

std::vector<Command> tray_commands(Tray& tray) {
  std::vector<Command> table;
  // The tray belongs to the main loop's toolkit; setting two texts is instant work.
  table.push_back(entry(std::string(kCommand), Runs::main_loop, decode_count,
                        [&tray](std::uint64_t count) -> Result<void> {
                          tray.show_waiting(count);
                          return {};
                        }));
  return table;
}

}  // namespace pellora
