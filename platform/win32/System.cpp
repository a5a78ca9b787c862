// The class library's system functions: the system's own, in the portable types.
#include "Win32.h"

TWindowHandle FindWindow(const char*, const char* windowName)
{
    // The system compares the captions without regard to case. This program's own windows never
    // count, whatever the executable is called: a copy looks for another copy.
    const DWORD self = GetCurrentProcessId();
    for (HWND window = FindWindowExA(nullptr, nullptr, nullptr, windowName); window;
         window = FindWindowExA(nullptr, window, nullptr, windowName)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != self)
            return win32::HandleOf(window);
    }
    return 0;
}

bool ShowWindow(TWindowHandle window, int command)
{
    return ShowWindow(win32::Hwnd(window), command) != FALSE;
}

int ShowCursor(bool show)
{
    return ShowCursor(show ? TRUE : FALSE);
}

bool GetCursorPos(TPoint& point)
{
    POINT position;
    if (!GetCursorPos(&position))
        return false;
    point = {position.x, position.y};
    return true;
}

TPoint ScreenToClient(TWindowHandle window, TPoint point)
{
    POINT position{point.x, point.y};
    ScreenToClient(win32::Hwnd(window), &position);
    return {position.x, position.y};
}

TModuleHandle GetModuleHandle(const char* moduleName)
{
    return reinterpret_cast<TModuleHandle>(GetModuleHandleA(moduleName));
}
