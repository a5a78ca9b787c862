#include "Win32.h"

#include "Module.h"
#include "Painting.h"
#include "Saver.h"
#include "Sight.h"
#include "SystemError.h"

namespace {

// One procedure for every control's window: the class library's messages go to the control, in
// the one dispatch point; the rest take the system's default course.
LRESULT CALLBACK ControlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TWinControl* control = FindControl(win32::HandleOf(window));
    if (!control)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        win32::FillSolid(reinterpret_cast<HDC>(wParam), client, win32::ColorRef(control->Color()));
        return 1;
    }
    case WM_PAINT:
    case WM_CLOSE:
    case WM_DISPLAYCHANGE: {
        TMsg msg{win32::HandleOf(window), message, wParam, lParam, static_cast<std::uint32_t>(GetMessageTime()), {}};
        Application.Dispatch([&] { control->WndProc(msg); });
        return 0;
    }
    case WM_SIZE:
    case WM_POWERBROADCAST:
        if (auto* form = dynamic_cast<TForm*>(control))
            win32::NoteSight(*form, message, wParam, lParam);
        return DefWindowProcA(window, message, wParam, lParam);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Top-level controls are forms: black unless they paint otherwise, with the program's icon. Child
// controls are panels, which paint all of themselves.
const char* ClassFor(bool child)
{
    if (child)
        return win32::M().Register({"TPanel", ControlProcedure});
    return win32::M().Register({"TForm", ControlProcedure, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), true});
}

} // namespace

TWinControl::TWinControl(TComponent* owner, TWinControl* parent, const TRect& bounds, TColor color)
    : TComponent(owner),
      parent_(parent),
      bounds_(bounds),
      color_(color)
{
    const bool child = parent != nullptr;
    // A form belongs to the application's window, which stands for the program (on the taskbar
    // too). Neither kind paints over the windows inside it, such as the one the movie plays in.
    DWORD style = child ? WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS : WS_POPUP | WS_CLIPCHILDREN;
    DWORD extendedStyle = 0;
    HWND above = win32::Hwnd(child ? parent->Handle() : Application.Handle());
    if (HWND host = child ? nullptr : win32::HostWindow()) {
        // In a host's window a form is a child of that window. The host is not told of it: it may be
        // busy, and would hold this program up.
        style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
        extendedStyle = WS_EX_NOPARENTNOTIFY;
        above = host;
    }
    HWND window = CreateWindowExA(extendedStyle, ClassFor(child), "", style, bounds.Left, bounds.Top, bounds.Width(),
                                  bounds.Height(), above, nullptr, win32::M().Instance(), nullptr);
    if (!window)
        throw Exception("A window could not be created. " + win32::SystemReason(GetLastError()));
    handle_ = win32::HandleOf(window);
    Register();
}

TWinControl::~TWinControl()
{
    Unregister();
    DestroyWindow(win32::Hwnd(handle_));
}

void TWinControl::SetBounds(int left, int top, int width, int height)
{
    bounds_ = Rect(left, top, left + width, top + height);
    SetWindowPos(win32::Hwnd(handle_), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinControl::SetCaption(const std::string& caption)
{
    caption_ = caption;
    SetWindowTextA(win32::Hwnd(handle_), caption.c_str());
    Invalidate();
}

void TWinControl::Invalidate()
{
    InvalidateRect(win32::Hwnd(handle_), nullptr, TRUE);
}

void TWinControl::WndProc(TMsg& msg)
{
    if (msg.message == WM_PAINT) {
        win32::PaintSession paint(win32::Hwnd(handle_));
        Paint();
        if (AfterPaint)
            AfterPaint();
    }
}
