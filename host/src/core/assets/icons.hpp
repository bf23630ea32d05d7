// The product icon, drawn at build time: the tray PNG and the 32-pixel window image.
#pragma once
#include <span>

namespace pellora {

inline constexpr int kWindowIconSize = 32;
std::span<const unsigned char> tray_icon_png();     // 128×128 RGBA PNG
std::span<const unsigned char> window_icon_rgba();  // 32×32 straight RGBA, 4,096 bytes

}  // namespace pellora
