// Colours and fonts, as the program's stored properties name them.
#pragma once

#include <cstdint>
#include <string>

using TColor = std::uint32_t; // 0x00BBGGRR, or a system colour (high bit set)

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clBtnHighlight = 0x80000014;
inline constexpr TColor clBtnShadow = 0x80000010;

// The colour a system colour stands for in the usual scheme; plain colours pass unchanged.
TColor ColorToRGB(TColor color);

enum TFontCharset : std::uint8_t { DEFAULT_CHARSET = 1 };

struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11; // negative: character height in pixels
    TColor Color = clWindowText;
    TFontCharset Charset = DEFAULT_CHARSET;
};
