// The class library's system functions: the system's own, in the portable types.
#include "Win32.h"

#include <algorithm>

#include "Handles.h"

TWindowHandle FindWindow(const char*, const char* windowName)
{
    // Where the program is not the one copy there is no other copy to look for; and an empty name
    // would find any window without a caption.
    if (!SaverHost().SingleCopy || !windowName || !*windowName)
        return 0;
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

bool ClaimSingleInstance(const std::string& title)
{
    if (!SaverHost().SingleCopy)
        return true;
    // A named mutex of this session, named after the title in the case the system folds it to, as
    // captions compare. A backslash would start a namespace of its own, so it is replaced; a very
    // long title is cut to the length of a name.
    std::string folded = title;
    CharLowerBuffA(folded.data(), static_cast<DWORD>(folded.size()));
    std::replace(folded.begin(), folded.end(), '\\', '/');
    std::string name = "Local\\moviesaver.one-copy." + folded;
    name.resize(std::min<std::size_t>(name.size(), MAX_PATH - 1));

    static win32::HandlePtr claim;
    claim.reset(CreateMutexA(nullptr, FALSE, name.c_str()));
    if (!claim)
        return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Held by another copy. Let go at once: while this copy ends, a copy started after the
        // holder has gone must find the claim free.
        claim.reset();
        return false;
    }
    return true;
}

bool ShowWindow(TWindowHandle window, int command)
{
    return ShowWindow(win32::Hwnd(window), command) != FALSE;
}

int ShowCursor(bool show)
{
    // Where a host owns the pointer the program's count is kept, and not applied.
    static int hostCount = 0;
    if (!SaverHost().HidesPointer)
        return show ? ++hostCount : --hostCount;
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
