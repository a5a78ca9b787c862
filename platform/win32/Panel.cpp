#include "Win32.h"

#include "Handles.h"
#include "Painting.h"

namespace {

// One pixel: top and left edges in the first colour, bottom and right in the second.
void FrameRect(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight)
{
    win32::FillSolid(dc, {r.left, r.top, r.right - 1, r.top + 1}, topLeft);
    win32::FillSolid(dc, {r.left, r.top, r.left + 1, r.bottom - 1}, topLeft);
    win32::FillSolid(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    win32::FillSolid(dc, {r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

} // namespace

TPanel::TPanel(TComponent* owner, TWinControl* parent, const TRect& bounds, TColor color)
    : TWinControl(owner, parent, bounds, color)
{}

// Whatever plays into the panel has a window of its own inside it, which the panel's painting
// leaves alone (it clips its children).
void TPanel::Paint()
{
    HDC dc = win32::PaintSession::Current();
    RECT r{0, 0, Width(), Height()};
    win32::FillSolid(dc, r, win32::ColorRef(Color()));
    for (int i = 0; BevelOuter != TBevelCut::bvNone && i < BevelWidth; ++i) {
        RECT edge{r.left + i, r.top + i, r.right - i, r.bottom - i};
        COLORREF light = win32::ColorRef(clBtnHighlight), dark = win32::ColorRef(clBtnShadow);
        if (BevelOuter == TBevelCut::bvRaised)
            FrameRect(dc, edge, light, dark);
        else
            FrameRect(dc, edge, dark, light);
    }
    win32::FontPtr font(CreateFontA(Font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                    static_cast<BYTE>(Font.Charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Font.Name.c_str()));
    HGDIOBJ previous = SelectObject(dc, font.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, win32::ColorRef(Font.Color));
    DrawTextA(dc, Caption().c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, previous);
}
