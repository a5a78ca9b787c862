#include "Win32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "EventLoop.h"
#include "Files.h"
#include "Form.h"
#include "Module.h"
#include "Saver.h"
#include "SystemError.h"

TApplication Application;

namespace {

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

} // namespace

void TApplication::Initialize()
{
    title_ = DefaultApplicationTitle(ExecutablePath());
    win32::ReadSaverHost(title_);
    // Hidden, without size: it carries the title by which other copies find this one, and stands
    // for the program on the taskbar while it is minimised. The title goes on once the program has
    // settled that it runs on (SetTitle, or Run): a copy started at the same moment must not find
    // this one before then and end on its account.
    const char* windowClass = win32::M().Register({"TApplication", TEventLoop::ApplicationProcedure, nullptr, true});
    HWND window =
        CreateWindowExA(0, windowClass, "", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS, 0, 0,
                        0, 0, nullptr, nullptr, win32::M().Instance(), nullptr);
    if (!window) {
        if (win32::HasStandardError())
            std::fprintf(stderr, "%s: cannot create the application window\n", title_.c_str());
        std::exit(1);
    }
    handle_ = win32::HandleOf(window);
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

namespace {

// Nobody sees the main form, so nothing it plays needs a timer on time: ten ticks a second at the
// most rather than a hundred.
constexpr UINT kUnseenInterval = 100;

UINT PacedInterval(const TTimer& timer, const TForm* main)
{
    const UINT interval = std::max<UINT>(timer.Interval, USER_TIMER_MINIMUM);
    return main && !main->Seen() ? std::max(interval, kUnseenInterval) : interval;
}

} // namespace

void TApplication::AddTimer(TTimer* timer)
{
    if (std::find(timers_.begin(), timers_.end(), timer) != timers_.end())
        return;
    timers_.push_back(timer);
    SetTimer(win32::Hwnd(handle_), reinterpret_cast<UINT_PTR>(timer), PacedInterval(*timer, mainForm_), nullptr);
}

void TApplication::PaceTimers()
{
    // Setting a timer again under its identifier replaces it.
    for (TTimer* timer : timers_)
        SetTimer(win32::Hwnd(handle_), reinterpret_cast<UINT_PTR>(timer), PacedInterval(*timer, mainForm_), nullptr);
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
            TEventLoop::WaitForRestore();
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
