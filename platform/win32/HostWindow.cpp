// The main form inside a screen-saver host's window: it covers the window's client area and
// follows the window, which the host may resize or close at any moment.
#include "Saver.h"

#include <optional>

namespace {

// How often the host's window is looked at. The host tells a preview nothing: it resizes or
// destroys its window, or ends.
constexpr UINT kLookInterval = 200;

SIZE ClientSize(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    return {client.right - client.left, client.bottom - client.top};
}

struct Following {
    TForm* form;
    SIZE size;
    win32::ThreadTimerPtr timer;
};

std::optional<Following>& Followed()
{
    static std::optional<Following> following;
    return following;
}

void CALLBACK LookAtHostWindow(HWND, UINT, UINT_PTR, DWORD)
{
    if (!Followed())
        return;
    TForm* form = Followed()->form;
    HWND host = win32::HostWindow();
    if (!IsWindow(host)) {
        // The host closed its window or ended, and the form went with it: the program ends too.
        win32::StopFollowingHostWindow();
        Application.Dispatch([form] { form->Close(); });
        return;
    }
    const SIZE size = ClientSize(host);
    if (size.cx != Followed()->size.cx || size.cy != Followed()->size.cy) {
        Followed()->size = size;
        SendMessageA(win32::Hwnd(form->Handle()), WM_DISPLAYCHANGE, 0, MAKELPARAM(size.cx, size.cy));
    }
}

} // namespace

namespace win32 {

void FitToHostWindow(HWND form)
{
    const SIZE size = ClientSize(HostWindow());
    SetWindowPos(form, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FollowHostWindow(TForm& form)
{
    Followed().emplace(Following{&form, ClientSize(HostWindow()), {}});
    Followed()->timer = ThreadTimerPtr(SetTimer(nullptr, 0, kLookInterval, LookAtHostWindow));
}

void StopFollowingHostWindow()
{
    Followed().reset();
}

} // namespace win32
