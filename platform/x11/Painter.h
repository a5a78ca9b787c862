// Drawing into one window for the length of a repaint: rectangles, lines, ellipses and text.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <string>

#include "Graphics.h"
#include "System.h"

namespace x11 {

// A font opened once and kept for the run; fontconfig finds the nearest face for the name.
XftFont* OpenFont(const std::string& family, int pixelSize, bool bold = false);

class Painter {
public:
    explicit Painter(Window window);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void FillRect(const TRect& r, TColor color);
    void Line(int x1, int y1, int x2, int y2, TColor color, int width = 1);
    void FillEllipse(const TRect& r, TColor color);
    void FrameRect(const TRect& r, TColor topLeft, TColor bottomRight);
    // Text with its top-left corner at (x, y).
    void Text(int x, int y, const std::string& text, XftFont* font, TColor color);

    static int TextWidth(const std::string& text, XftFont* font);

private:
    Window window_;
    GC gc_;
    XftDraw* draw_ = nullptr;
};

} // namespace x11
