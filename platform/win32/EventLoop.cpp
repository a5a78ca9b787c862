#include "EventLoop.h"

#include <windowsx.h>

#include <cstdint>

#include "Files.h"
#include "Form.h"
#include "Saver.h"

namespace {

// Posted to the application's window when it comes back on the screen: the program is restored.
constexpr UINT WM_APP_RESTORE = WM_APP + 1;

// Where a host has the input, the input watch sees none of it.
bool IsInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

} // namespace

void TEventLoop::Run(TApplication& app)
{
    while (!app.terminated_) {
        MSG message;
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            app.terminated_ = true;
            break;
        }
        Process(app, message);
    }
}

// Every message the loop takes passes the hook first, then goes on to its window unless the hook
// handled it.
void TEventLoop::Process(TApplication& app, MSG& message)
{
    if (app.OnMessage && (SaverHost().TakesInput || !IsInput(message.message))) {
        TMsg msg{win32::HandleOf(message.hwnd),
                 message.message,
                 message.wParam,
                 message.lParam,
                 static_cast<std::uint32_t>(message.time),
                 {message.pt.x, message.pt.y}};
        // A cover over another monitor stands for the main form there: its pointer positions are
        // the form's, so that the pointer resting on that monitor at the start is no distance at all.
        if (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST && app.mainForm_ &&
            win32::IsCover(message.hwnd)) {
            POINT point{GET_X_LPARAM(message.lParam), GET_Y_LPARAM(message.lParam)};
            MapWindowPoints(message.hwnd, win32::Hwnd(app.mainForm_->Handle()), &point, 1);
            msg.lParam = MAKELPARAM(point.x, point.y);
        }
        bool handled = false;
        app.Dispatch([&] { app.OnMessage(msg, handled); });
        if (handled)
            return;
        message.hwnd = win32::Hwnd(msg.hwnd);
        message.message = msg.message;
        message.wParam = msg.wParam;
        message.lParam = msg.lParam;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
}

LRESULT CALLBACK TEventLoop::ApplicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        Tick(Application, wParam);
        return 0;
    case WM_WINDOWPOSCHANGED:
        // Shown and not minimised: the user restored the program, or another copy asked for it
        // (ShowWindow with SW_RESTORE). Served once this change is complete.
        if (IsWindowVisible(window) && !IsIconic(window))
            PostMessageA(window, WM_APP_RESTORE, 0, 0);
        break;
    case WM_APP_RESTORE:
        RestoreMainForm(Application);
        return 0;
    case WM_CLOSE:
        if (TForm* main = Application.MainForm())
            Application.Dispatch([main] { main->Close(); });
        return 0;
    case WM_ENDSESSION:
        if (wParam)
            EndSession(Application);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void TEventLoop::Tick(TApplication& app, UINT_PTR id)
{
    for (TTimer* timer : app.timers_)
        if (reinterpret_cast<UINT_PTR>(timer) == id) {
            timer->Tick(TTimer::Clock::now());
            return;
        }
}

void TEventLoop::RestoreMainForm(TApplication& app)
{
    ShowWindow(win32::Hwnd(app.handle_), SW_HIDE);
    TForm* main = app.mainForm_;
    if (!main || app.terminated_)
        return;
    if (waitingForRestore_) {
        // Back in the normal state at its design position and size, and shown for the first time.
        waitingForRestore_ = false;
        win32::ShowForm(*main, SW_SHOWNORMAL);
    } else {
        app.Dispatch([main] { main->Restore(); });
    }
}

// The user's session ends and the process with it, right after this: the same clean-up as a close,
// and the device closed so that the working file can go too.
void TEventLoop::EndSession(TApplication& app)
{
    if (TForm* main = app.mainForm_)
        app.Dispatch([main] { main->Close(); });
    app.terminated_ = true;
    app.DestroyForms();
    win32::DeleteRefusedFiles();
    win32::LeavePrivateWorkingFolder();
}
