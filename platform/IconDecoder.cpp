/*
 * Turns an icon's first image into top-down ARGB pixels. The directory entry leads to the bitmap
 * header, and palette, colour rows and mask rows follow it in that order, each located from the
 * one before. A refused icon comes back with zero size and no pixels.
 */
#include "IconDecoder.h"

namespace {

std::uint32_t Read32(const std::uint8_t* p)
{
    // The top byte is cast before the shift, as 128 << 24 does not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Read16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

TIconImage DecodeIcon(const std::uint8_t* data, std::size_t size)
{
    TIconImage icon;
    if (size < 6 + 16 || Read16(data + 2) != 1 || Read16(data + 4) < 1)
        return icon;
    const std::uint8_t* entry = data + 6;
    std::uint32_t offset = Read32(entry + 12);
    if (offset + 40 > size)
        return icon;
    const std::uint8_t* header = data + offset;
    int width = static_cast<int>(Read32(header + 4));
    int height = static_cast<int>(Read32(header + 8)) / 2; // colour rows, then mask rows
    int bits = Read16(header + 14);
    if (width <= 0 || height <= 0 || width > 256 || height > 256 || (bits != 1 && bits != 4 && bits != 8))
        return icon;
    std::uint32_t colours = Read32(header + 32);
    // Zero means the full palette: 16 entries at 4 bits.
    if (colours == 0)
        colours = 1u << bits;
    const std::uint8_t* palette = header + Read32(header);
    const std::uint8_t* pixels = palette + colours * 4;
    // Rows are padded to 4 bytes: 20 pixels at 4 bits give (80 + 31) / 32 = 3 words, 12 bytes.
    std::size_t colourStride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::uint8_t* mask = pixels + colourStride * height;
    if (static_cast<std::size_t>(mask + maskStride * height - data) > size)
        return icon;

    icon.Width = width;
    icon.Height = height;
    icon.Pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + colourStride * (height - 1 - y); // stored bottom-up
        const std::uint8_t* maskRow = mask + maskStride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            int bit = x * bits;
            // The leftmost pixel has the highest bits: at 4 bits, x = 1 starts at bit 4, so the
            // shift is 0.
            unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            if (index >= colours)
                index = 0;
            const std::uint8_t* c = palette + index * 4; // blue, green, red, reserved
            bool transparent = (maskRow[x / 8] >> (7 - x % 8)) & 1;
            icon.Pixels[static_cast<std::size_t>(y) * width + x] =
                (transparent ? 0u : 0xFF000000u) | (c[2] << 16) | (c[1] << 8) | c[0];
        }
    }
    return icon;
}
