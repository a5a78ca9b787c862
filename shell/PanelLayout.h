// Where the movie panel sits: one eighth of the screen in from each edge.
#pragma once

struct PanelBounds {
    int Left, Top, Width, Height;
    bool operator==(const PanelBounds&) const = default;
};

// Floating point, divided before multiplied, each result truncated toward zero.
inline PanelBounds PanelLayout(int screenWidth, int screenHeight)
{
    double w = screenWidth, h = screenHeight;
    return {static_cast<int>(w / 8), static_cast<int>(h / 8), static_cast<int>(w / 4 * 3), static_cast<int>(h / 4 * 3)};
}
