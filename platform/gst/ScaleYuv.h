// The movie's YUV 4:2:0 pictures converted and stretched in one pass to 32-bit BGRx pixels at the
// panel's size, written straight into the memory the server copies them from. Where the server
// draws in software, stretching there costs several times what the player spends; here it is one
// pass over the panel's pixels with SSE2.
//
// The filter: luma is bilinear at each pixel, sampled as the server's bilinear stretch samples
// (at pixel centres, the edges padded); chroma is bilinear at the centre of each 2 x 2 block of
// panel pixels, which share it, as the picture's own 4:2:0 samples are shared at its own size.
// Positions and weights are in 128ths of a sample.
#pragma once

#include <cstdint>
#include <vector>

#include "YuvToRgb.h"

namespace moviegst {

class YuvScaler {
public:
    YuvScaler(int fromWidth, int fromHeight, int toWidth, int toHeight);

    int FromWidth() const { return fromWidth_; }
    int FromHeight() const { return fromHeight_; }
    int ToWidth() const { return toWidth_; }
    int ToHeight() const { return toHeight_; }

    // Writes toWidth x toHeight pixels, `toStride` bytes a row; the bytes past each row's pixels
    // are left as they are. The fourth byte of each pixel is 0xFF.
    void Scale(const YuvPlanes& from, std::uint8_t* to, int toStride, const YuvMatrix& matrix);

    // Where each output sample takes its two source samples from: the first, and the second's
    // weight in 128ths; the second is the next one within the source.
    struct Taps {
        std::vector<int> first;
        std::vector<std::int32_t> weights; // (128 - w) in the low 16 bits, w in the high
        // Across, for each eight output samples: the sixteen source samples they all take theirs
        // from start at `blockFrom` (or -1: they lie further apart), and `blockPicks` says which
        // two each takes, as byte offsets from there.
        std::vector<int> blockFrom;
        std::vector<std::uint8_t> blockPicks;
    };

private:
    // The most recently stretched source rows of one plane, 8.7 fixed point: the two panel rows
    // that share chroma may need four.
    struct Rows {
        static constexpr int kLines = 4;
        std::vector<std::int16_t> line[kLines];
        int row[kLines] = {-1, -1, -1, -1};
    };
    static const std::int16_t* Stretched(Rows& rows, const std::uint8_t* plane, int stride, int size, const Taps& taps,
                                         int want, const int (&needed)[4]);

    int fromWidth_, fromHeight_, toWidth_, toHeight_;
    Taps lumaColumns_, lumaRows_, chromaColumns_, chromaRows_;
    Rows luma_, u_, v_;
};

// The same, for one picture.
void ScaleYuvToBgrx(const YuvPlanes& from, int fromWidth, int fromHeight, std::uint8_t* to, int toStride, int toWidth,
                    int toHeight, const YuvMatrix& matrix);

} // namespace moviegst
