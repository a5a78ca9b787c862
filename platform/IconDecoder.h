// Decodes the first image of a Windows .ico file (palette bitmaps with an AND mask) to ARGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TIconImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels; // 0xAARRGGBB, top row first; empty when undecodable
};

TIconImage DecodeIcon(const std::uint8_t* data, std::size_t size);
