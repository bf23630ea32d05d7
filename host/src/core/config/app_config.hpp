// Identity and the main window's options, fixed at build time.
#pragma once
#include <string_view>

namespace pellora::config {

inline constexpr std::string_view kProductName = "Pellora";
inline constexpr std::string_view kIdentifier = "com.pellora.desktop";
inline constexpr std::string_view kDescription = "Pellora";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Pellora";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 640;

inline constexpr std::string_view kTrayTooltip = "Pellora";
inline constexpr std::string_view kTrayShowText = "Show Pellora";
inline constexpr std::string_view kTrayQuitText = "Quit";

// The event the host sends the page to move it to a view: a CustomEvent on `window` whose
// `detail` is the view's name ("triage", "map" or "settings"). A click on a notification sends
// it with "triage"; the shell listens for it.
inline constexpr std::string_view kNavigateEvent = "pellora:navigate";
inline constexpr std::string_view kNotificationView = "triage";
// What the host calls, in the page or the background context, to have it hand the poll over.
inline constexpr std::string_view kReleaseFunction = "__PELLORA_RELEASE__";

// Our own origin: the custom scheme the embedded UI is served on.
inline constexpr std::string_view kAppScheme = "pellora";
inline constexpr std::string_view kAppOrigin = "pellora://localhost";
inline constexpr std::string_view kAppStartUrl = "pellora://localhost/";
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

// The database URL the SQL plug-in carries migrations for.
inline constexpr std::string_view kDatabaseUrl = "sqlite:pellora.db";

}  // namespace pellora::config
