// The screen saver covers every monitor: Windows leaves the others as they are, so the program
// lays plain black windows of its own over them.
#include "Saver.h"

#include <vector>

#include "Module.h"

namespace {

std::vector<win32::WindowPtr>& Covers()
{
    static std::vector<win32::WindowPtr> covers;
    return covers;
}

BOOL CALLBACK CoverMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM windowClass)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info) || (info.dwFlags & MONITORINFOF_PRIMARY))
        return TRUE;
    // Owned by the application's window, like the main form; never topmost. Shown without taking the
    // focus, which stays with the main form.
    const RECT& r = info.rcMonitor;
    win32::WindowPtr cover(CreateWindowExA(0, reinterpret_cast<const char*>(windowClass), "", WS_POPUP, r.left, r.top,
                                           r.right - r.left, r.bottom - r.top, win32::Hwnd(Application.Handle()),
                                           nullptr, win32::M().Instance(), nullptr));
    if (cover) {
        ShowWindow(cover.get(), SW_SHOWNA);
        UpdateWindow(cover.get());
        Covers().push_back(std::move(cover));
    }
    return TRUE;
}

} // namespace

namespace win32 {

void CoverOtherMonitors()
{
    UncoverOtherMonitors();
    const char* windowClass =
        M().Register({"TMonitorCover", DefWindowProcA, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))});
    EnumDisplayMonitors(nullptr, nullptr, CoverMonitor, reinterpret_cast<LPARAM>(windowClass));
}

void UncoverOtherMonitors()
{
    Covers().clear();
}

bool IsCover(HWND window)
{
    for (const WindowPtr& cover : Covers())
        if (cover.get() == window)
            return true;
    return false;
}

} // namespace win32
