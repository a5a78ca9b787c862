#include "Painting.h"

#include "Handles.h"

namespace win32 {
namespace {

HDC current = nullptr;

} // namespace

PaintSession::PaintSession(HWND window)
    : window_(window),
      previous_(current)
{
    current = BeginPaint(window_, &paint_);
}

PaintSession::~PaintSession()
{
    EndPaint(window_, &paint_);
    current = previous_;
}

HDC PaintSession::Current()
{
    return current;
}

COLORREF ColorRef(TColor color)
{
    // The top bit marks a system colour, its index in the low byte: 0x80000005 asks GetSysColor
    // for 5.
    if (color & 0x80000000u)
        return GetSysColor(static_cast<int>(color & 0xFF));
    return color & 0xFFFFFF; // both are 0x00BBGGRR
}

void FillSolid(HDC dc, const RECT& rect, COLORREF color)
{
    BrushPtr brush(CreateSolidBrush(color));
    FillRect(dc, &rect, brush.get());
}

} // namespace win32
