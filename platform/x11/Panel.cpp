#include "ExtCtrls.h"
#include "Painter.h"
#include "wayland/Native.h"

TPanel::TPanel(TComponent* owner, TWinControl* parent, const TRect& bounds, TColor color)
    : TWinControl(owner, parent, bounds, color)
{}

void TPanel::Paint()
{
    // Whoever draws into the panel (the movie) covers all of it, bevel and caption included, and
    // redraws right after this: painting them first would only flash.
    if (AfterPaint)
        return;
    if (wayland::Chosen())
        return wayland::PaintPanel(*this);
    x11::Painter painter(static_cast<Window>(Handle()));
    TRect r = ClientRect();
    painter.FillRect(r, Color());
    for (int i = 0; BevelOuter != TBevelCut::bvNone && i < BevelWidth; ++i) {
        TRect edge = Rect(r.Left + i, r.Top + i, r.Right - i, r.Bottom - i);
        if (BevelOuter == TBevelCut::bvRaised)
            painter.FrameRect(edge, clBtnHighlight, clBtnShadow);
        else
            painter.FrameRect(edge, clBtnShadow, clBtnHighlight);
    }
    XftFont* font = x11::OpenFont(Font.Name, Font.Height < 0 ? -Font.Height : Font.Height);
    if (font) {
        int x = (r.Width() - x11::Painter::TextWidth(Caption(), font)) / 2;
        int y = (r.Height() - (font->ascent + font->descent)) / 2;
        painter.Text(x, y, Caption(), font, Font.Color);
    }
}
