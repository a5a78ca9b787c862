// Painting a control's window: the paint in progress and the colours of the system's scheme.
#pragma once

#include "Win32.h"

namespace win32 {

// BeginPaint to EndPaint; while it lasts, Current() is its device context.
class PaintSession {
public:
    explicit PaintSession(HWND window);
    ~PaintSession();
    PaintSession(const PaintSession&) = delete;
    PaintSession& operator=(const PaintSession&) = delete;

    static HDC Current();

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC previous_;
};

// A colour as GDI takes it; a system colour (clWindowText, clBtnShadow, ...) as the user's scheme
// has it now.
COLORREF ColorRef(TColor color);

// Fills a rectangle with a plain colour.
void FillSolid(HDC dc, const RECT& rect, COLORREF color);

} // namespace win32
