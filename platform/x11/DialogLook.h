// The error dialog's measures and colours, in pixels and 0x00BBGGRR: one look for the dialog on
// X11 and on Wayland, which draws the same one.
#pragma once

#include "Graphics.h"

namespace dialog {

inline constexpr int kMargin = 16;
inline constexpr int kIconSize = 32;
inline constexpr int kMaxTextWidth = 480;
// Kept clear between the dialog and the screen's edges.
inline constexpr int kScreenGap = 16;
inline constexpr int kButtonWidth = 80;
inline constexpr int kButtonHeight = 26;
inline constexpr int kFontSize = 13;
inline constexpr TColor kFaceColor = 0xF0F0F0;
inline constexpr TColor kIconRed = 0x2020D0;
inline constexpr TColor kFocusBlue = 0xD77800;

} // namespace dialog
