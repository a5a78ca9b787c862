#include "Win32.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Files.h"
#include "Form.h"
#include "Module.h"
#include "Saver.h"
#include "SystemError.h"

TApplication Application;

namespace {

// Posted to the application's window when it comes back on the screen: the program is restored.
constexpr UINT WM_APP_RESTORE = WM_APP + 1;

// Started minimised: the main form waits for the user to restore the program.
bool waitingForRestore = false;

std::string ExecutablePath()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return "moviesaver";
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The show command the program was started with asks for it minimised in the background. A host's
// window shows the program whatever the host was started with.
bool StartedMinimised()
{
    if (SaverHost().Window)
        return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_SHOWMINNOACTIVE;
}

// The application window's caption is the title by which other copies find this one. A copy in a
// host's window stands for no one: a full-screen copy started while it plays (the host's own try of
// the saver) must not find it, bring it forward and end.
void ShowTitle(HWND window, const std::string& title)
{
    if (window && SaverHost().SingleCopy)
        SetWindowTextA(window, title.c_str());
}

// Where a host has the input, the input watch sees none of it.
bool IsInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

} // namespace

// The message loop, and the application window's procedure, which reach into the application.
class TEventLoop {
public:
    static void Run(TApplication& app);
    static LRESULT CALLBACK ApplicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Process(TApplication& app, MSG& message);
    static void Tick(TApplication& app, UINT_PTR id);
    static void RestoreMainForm(TApplication& app);
    static void EndSession(TApplication& app);
};

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication()
{
    LeaveFormsToTheSystem();
}

void TApplication::Initialize()
{
    title_ = DefaultApplicationTitle(ExecutablePath());
    win32::ReadSaverHost(title_);
    // Hidden, without size: it carries the title by which other copies find this one, and stands
    // for the program on the taskbar while it is minimised. The title goes on once the program has
    // settled that it runs on (SetTitle, or Run): a copy started at the same moment must not find
    // this one before then and end on its account.
    const char* windowClass = win32::M().Register({"TApplication", TEventLoop::ApplicationProcedure, nullptr, true});
    HWND window = CreateWindowExA(0, windowClass, "",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                  nullptr, nullptr, win32::M().Instance(), nullptr);
    if (!window) {
        if (win32::HasStandardError())
            std::fprintf(stderr, "%s: cannot create the application window\n", title_.c_str());
        std::exit(1);
    }
    handle_ = win32::HandleOf(window);
}

std::string TApplication::Title() const
{
    return title_;
}

void TApplication::SetTitle(const std::string& title)
{
    title_ = title;
    ShowTitle(win32::Hwnd(handle_), title_);
}

void TApplication::ShowException(const Exception& error)
{
    std::string text = ErrorDialogText(error.Message());
    if (win32::HasStandardError()) {
        std::fprintf(stderr, "%s: %s\n", title_.c_str(), text.c_str());
        std::fflush(stderr);
    }
    if (terminated_ || !SaverHost().ShowsDialogs)
        return;
    // The box's own loop keeps dispatching messages, the timers' among them; the hook is not
    // consulted while it is up, and the owner takes no input.
    HWND owner = win32::Hwnd(mainForm_ ? mainForm_->Handle() : handle_);
    MessageBoxA(owner, text.c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::AddTimer(TTimer* timer)
{
    if (std::find(timers_.begin(), timers_.end(), timer) != timers_.end())
        return;
    timers_.push_back(timer);
    SetTimer(win32::Hwnd(handle_), reinterpret_cast<UINT_PTR>(timer), std::max<UINT>(timer->Interval, USER_TIMER_MINIMUM),
             nullptr);
}

void TApplication::RemoveTimer(TTimer* timer)
{
    auto found = std::find(timers_.begin(), timers_.end(), timer);
    if (found == timers_.end())
        return;
    timers_.erase(found);
    KillTimer(win32::Hwnd(handle_), reinterpret_cast<UINT_PTR>(timer));
}

void TApplication::Run()
{
    if (mainForm_ && !terminated_) {
        ShowTitle(win32::Hwnd(handle_), title_);
        if (StartedMinimised()) {
            waitingForRestore = true;
            ShowWindow(win32::Hwnd(handle_), SW_SHOWMINNOACTIVE);
        } else {
            mainForm_->Show();
        }
        TEventLoop::Run(*this);
    }
    DestroyForms();
    win32::DeleteRefusedFiles();
    win32::LeavePrivateWorkingFolder();
}

void TApplication::DestroyForms()
{
    win32::StopFollowingHostWindow();
    win32::UncoverOtherMonitors();
    // Last created, first destroyed; each form's components go with it.
    mainForm_ = nullptr;
    while (!forms_.empty())
        forms_.pop_back();
    if (handle_)
        DestroyWindow(win32::Hwnd(handle_));
    handle_ = 0;
}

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
        TMsg msg{win32::HandleOf(message.hwnd), message.message, message.wParam, message.lParam,
                 static_cast<std::uint32_t>(message.time), {message.pt.x, message.pt.y}};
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
    if (waitingForRestore) {
        // Back in the normal state at its design position and size, and shown for the first time.
        waitingForRestore = false;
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
