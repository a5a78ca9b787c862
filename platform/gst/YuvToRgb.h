// The movie's pictures from YUV 4:2:0 to the 32-bit BGRx pixels the server reads, written straight
// into the memory the server takes them from. The general converter of the media library costs
// about a third of playing at 1280 x 720; this one does only what an MPEG-1 picture needs.
#pragma once

#include <cstdint>

namespace moviegst {

// Fixed-point factors from Y'CbCr to R'G'B', in 16384ths of an output level per unit of input.
struct YuvMatrix {
    int yOffset = 16; // black's Y
    int yGain = 0;    // for each level above it
    int rFromV = 0, gFromU = 0, gFromV = 0, bFromU = 0;

    // From the luma weights of red and blue (0.299 and 0.114 for BT.601, 0.2126 and 0.0722 for
    // BT.709), for limited (studio) or full range.
    static YuvMatrix From(double kr, double kb, bool fullRange);
};

struct YuvPlanes {
    const std::uint8_t* y;
    const std::uint8_t* u;
    const std::uint8_t* v;
    int yStride, uStride, vStride;
};

// Each chroma sample serves the 2 x 2 pixels it covers; the fourth byte of each pixel is 0xFF.
void YuvToBgrx(const YuvPlanes& from, std::uint8_t* to, int toStride, int width, int height, const YuvMatrix& matrix);

} // namespace moviegst
