#include "InputWatch.h"

#include <cstdlib>

std::int32_t MouseOriginX = 0;
std::int32_t MouseOriginY = 0;

bool IsUserActivity(const TMsg& msg, std::int32_t originX, std::int32_t originY)
{
    switch (msg.message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        return true;
    case WM_MOUSEMOVE: {
        // Coordinates are read as unsigned 16-bit, so a negative one counts as far away.
        std::int32_t x = LOWORD(static_cast<std::uintptr_t>(msg.lParam));
        std::int32_t y = HIWORD(static_cast<std::uintptr_t>(msg.lParam));
        return std::abs(x - originX) > kMouseMoveLimit || std::abs(y - originY) > kMouseMoveLimit;
    }
    default:
        return false;
    }
}

void RecordMouseOrigin(HWND window)
{
    TPoint screen;
    // On failure the previous origin stays in force.
    if (!GetCursorPos(screen))
        return;
    TPoint client = ScreenToClient(window, screen);
    MouseOriginX = client.x;
    MouseOriginY = client.y;
}
