#pragma once

#include <cstdint>

// What every conversion gives exactly, BT.601 limited range: studio black and white, and samples
// past the ends held there (past white in blue and red, and in green).
struct ExactColour {
    std::uint8_t y, u, v;
    int b, g, r;
};

inline constexpr ExactColour kExactColours[] = {{16, 128, 128, 0, 0, 0},
                                                {235, 128, 128, 255, 255, 255},
                                                {0, 128, 128, 0, 0, 0},
                                                {255, 255, 255, 255, 125, 255},
                                                {255, 0, 0, 20, 255, 74}};
