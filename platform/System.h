// The system services the program calls directly, with the Windows names and numbers so that the
// program's logic reads the same on every platform.
#pragma once

#include <cstdint>
#include <string>

using HWND = std::uintptr_t;      // native window handle (an X window id on Linux)
using HINSTANCE = std::uintptr_t; // module instance handle (the executable's load address)
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

struct TPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    std::int32_t Width() const { return Right - Left; }
    std::int32_t Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

inline TRect Rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    return TRect{left, top, right, bottom};
}

// A queued message as the event loop takes it.
struct TMsg {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::uint32_t time = 0;
    TPoint pt;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;

inline constexpr WPARAM SC_RESTORE = 0xF120;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SW_RESTORE = 9;

inline std::uint16_t LOWORD(std::uintptr_t v)
{
    return static_cast<std::uint16_t>(v & 0xFFFF);
}
inline std::uint16_t HIWORD(std::uintptr_t v)
{
    return static_cast<std::uint16_t>((v >> 16) & 0xFFFF);
}
inline LPARAM MAKELPARAM(int low, int high)
{
    return static_cast<LPARAM>((static_cast<std::uint32_t>(low) & 0xFFFF) |
                               ((static_cast<std::uint32_t>(high) & 0xFFFF) << 16));
}

// Size of the primary monitor, in pixels; inside a host's window, the size of that window's client
// area. On Windows the system's own function answers, except in a host's window: the program's
// calls go to ScreenMetrics, which stands in front of it.
#ifdef _WIN32
int ScreenMetrics(int index);
#define GetSystemMetrics ScreenMetrics
#else
int GetSystemMetrics(int index);
#endif
// A top-level window whose caption equals windowName, letter case ignored; 0 if none. className is
// not used by the program and must be empty.
HWND FindWindow(const char* className, const char* windowName);
// Claims, for the rest of the process, the right to be the one copy running under this title
// (letter case ignored); the system settles it between copies started at the same moment. True when
// this copy holds it, or when the system cannot settle it (the title search alone then decides).
bool ClaimSingleInstance(const std::string& title);
// Only SW_RESTORE is supported: brings the window back to the screen in its normal state.
bool ShowWindow(HWND window, int command);
// Raises or lowers the cursor display count; the cursor shows over the program's windows only
// while the count is zero or more. Returns the new count.
int ShowCursor(bool show);
// The pointer's position on the screen.
bool GetCursorPos(TPoint& point);
// A screen position in a window's client coordinates.
TPoint ScreenToClient(HWND window, TPoint point);
// Deletes a file; false if it could not (a missing file included).
bool DeleteFile(const std::string& fileName);

// Which file on which volume: tells whether a name still refers to the file the program wrote.
struct TFileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    explicit operator bool() const { return volume != 0 || index != 0; }
    bool operator==(const TFileId&) const = default;
};
// The file a name refers to now, links not followed; an empty id when there is none.
TFileId FileIdentity(const std::string& fileName);
// The status the process ends with when the main block returns, like Delphi's System.ExitCode: 0
// unless the program had to give up before it could play (a host's window gone meanwhile). The
// program ends through its main block, with its objects destroyed in order, never from inside.
extern int ExitCode;

// The executable's own module handle (its load address).
HINSTANCE GetModuleHandle(const char* moduleName);
