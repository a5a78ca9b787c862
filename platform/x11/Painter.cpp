/*
 * Draws straight into an X window, shapes with core Xlib requests and text with Xft. Fonts come
 * from one cache shared by all painters, while a painter owns its graphics context and, once it
 * has drawn text, an Xft drawable. The shape calls set the context's colour before they draw, so
 * none depends on what an earlier call left there.
 */
#include "Painter.h"

#include <map>
#include <tuple>

#include "Connection.h"

namespace x11 {

XftFont* OpenFont(const std::string& family, int pixelSize, bool bold)
{
    static std::map<std::tuple<std::string, int, bool>, XftFont*> fonts;
    auto key = std::make_tuple(family, pixelSize, bold);
    auto found = fonts.find(key);
    if (found != fonts.end())
        return found->second;
    Display* dpy = X().Dpy();
    XftFont* font = XftFontOpen(dpy, X().Screen(), XFT_FAMILY, XftTypeString, family.c_str(), XFT_PIXEL_SIZE,
                                XftTypeDouble, static_cast<double>(pixelSize), XFT_WEIGHT, XftTypeInteger,
                                bold ? XFT_WEIGHT_BOLD : XFT_WEIGHT_MEDIUM, nullptr);
    // A failed open is stored too, as null, so the same request is not tried again; callers have
    // to expect null.
    fonts[key] = font;
    if (font)
        X().AtClose([font] { XftFontClose(X().Dpy(), font); });
    return font;
}

Painter::Painter(Window window)
    : window_(window),
      gc_(XCreateGC(X().Dpy(), window, 0, nullptr))
{}

Painter::~Painter()
{
    if (draw_)
        XftDrawDestroy(draw_);
    XFreeGC(X().Dpy(), gc_);
}

void Painter::FillRect(const TRect& r, TColor color)
{
    // The casts below would turn a width of -1 into a huge unsigned one.
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    XSetForeground(X().Dpy(), gc_, X().Pixel(color));
    XFillRectangle(X().Dpy(), window_, gc_, r.Left, r.Top, static_cast<unsigned>(r.Width()),
                   static_cast<unsigned>(r.Height()));
}

void Painter::Line(int x1, int y1, int x2, int y2, TColor color, int width)
{
    XSetForeground(X().Dpy(), gc_, X().Pixel(color));
    // The context keeps its line attributes, so they are set again here: otherwise a width of 3
    // would carry over to the next line.
    XSetLineAttributes(X().Dpy(), gc_, static_cast<unsigned>(width), LineSolid, CapRound, JoinRound);
    XDrawLine(X().Dpy(), window_, gc_, x1, y1, x2, y2);
}

void Painter::FillEllipse(const TRect& r, TColor color)
{
    XSetForeground(X().Dpy(), gc_, X().Pixel(color));
    // X counts angles in 64ths of a degree, so 360 * 64 = 23040 is the full turn.
    XFillArc(X().Dpy(), window_, gc_, r.Left, r.Top, static_cast<unsigned>(r.Width()),
             static_cast<unsigned>(r.Height()), 0, 360 * 64);
}

void Painter::FrameRect(const TRect& r, TColor topLeft, TColor bottomRight)
{
    // One pixel: top and left edges in the first colour, bottom and right in the second.
    Line(r.Left, r.Top, r.Right - 1, r.Top, topLeft);
    Line(r.Left, r.Top, r.Left, r.Bottom - 1, topLeft);
    // Right and Bottom lie just outside the rectangle: one from 0 to 10 has its last column at 9.
    // Drawn later, these two edges take the top-right and bottom-left corners.
    Line(r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1, bottomRight);
    Line(r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1, bottomRight);
}

void Painter::Text(int x, int y, const std::string& text, XftFont* font, TColor color)
{
    if (!font || text.empty())
        return;
    Display* dpy = X().Dpy();
    if (!draw_)
        draw_ = XftDrawCreate(dpy, window_, DefaultVisual(dpy, X().Screen()), DefaultColormap(dpy, X().Screen()));
    TColor rgb = ColorToRGB(color);
    // Red is in the low byte. Multiplying by 257 stretches 8 bits over 16: 0xFF becomes 0xFFFF and
    // 0x80 becomes 0x8080. The last value is full opacity.
    XRenderColor render{static_cast<unsigned short>((rgb & 0xFF) * 257),
                        static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257),
                        static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257), 0xFFFF};
    XftColor xft;
    XftColorAllocValue(dpy, DefaultVisual(dpy, X().Screen()), DefaultColormap(dpy, X().Screen()), &render, &xft);
    // Xft wants the baseline, hence the ascent: y = 10 with an ascent of 12 draws at 22. The
    // length is in bytes, not characters.
    XftDrawStringUtf8(draw_, &xft, font, x, y + font->ascent, reinterpret_cast<const FcChar8*>(text.data()),
                      static_cast<int>(text.size()));
    XftColorFree(dpy, DefaultVisual(dpy, X().Screen()), DefaultColormap(dpy, X().Screen()), &xft);
}

int Painter::TextWidth(const std::string& text, XftFont* font)
{
    if (!font)
        return 0;
    XGlyphInfo extents;
    XftTextExtentsUtf8(X().Dpy(), font, reinterpret_cast<const FcChar8*>(text.data()), static_cast<int>(text.size()),
                       &extents);
    // The advance rather than the inked width, so trailing spaces count.
    return extents.xOff;
}

} // namespace x11
