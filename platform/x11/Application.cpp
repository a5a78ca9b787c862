#include <X11/Xatom.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "AppTitle.h"
#include "Connection.h"
#include "ErrorDialog.h"
#include "Forms.h"
#include "IdentifyingWindow.h"
#include "KeyboardGrab.h"
#include "SaverHost.h"
#include "Saver.h"
#include "Screen.h"
#include "Translate.h"
#include "posix/AddressSpace.h"
#include "posix/EmergencyEnd.h"
#include "posix/Module.h"
#include "posix/SignalPipe.h"

TApplication Application;

namespace {
[[noreturn]] void EndAfterLostDisplay();
void CloseMainFormAtOnce();

// The main form while an emergency end may close it: from just before it shows until the forms are
// destroyed. Whoever takes it out first owns it.
std::atomic<TForm*> closableMainForm{nullptr};
} // namespace

// One pass of the loop at a time: timers that are due, then one message, else a wait for the next
// message, signal or timer deadline.
class TEventLoop {
public:
    TEventLoop(TApplication& app, x11::ErrorDialog* modal) : app_(app), modal_(modal) {}

    void RunUntil(const std::function<bool()>& done);

private:
    void FireDueTimers();
    int Timeout() const;
    void Process(XEvent& event);
    void HostWindowEvent(const XEvent& event);
    void ScreenChanged();
    void StandForMainForm(XEvent& event);

    TApplication& app_;
    x11::ErrorDialog* modal_;
};

namespace {

SignalPipe& Signals()
{
    static SignalPipe pipe;
    return pipe;
}

} // namespace

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication()
{
    LeaveFormsToTheSystem();
}

void TApplication::Initialize()
{
    FitAddressSpaceLimit();
    title_ = DefaultApplicationTitle(ExecutablePath());
    emergency::Arm(title_.c_str(), CloseMainFormAtOnce);
    x11::ReadSaverHost();
    if (!x11::X().Open()) {
        const int error = errno;
        const char* display = std::getenv("DISPLAY");
        if (display && *display && (error == EMFILE || error == ENFILE))
            std::fprintf(stderr, "%s: cannot open display \"%s\": %s\n", title_.c_str(), display, std::strerror(error));
        else if (display && *display)
            std::fprintf(stderr, "%s: cannot open display \"%s\"\n", title_.c_str(), display);
        else
            std::fprintf(stderr, "%s: cannot open a display: DISPLAY is not set\n", title_.c_str());
        std::exit(1);
    }
    x11::ResolveHostWindow();
    handle_ = x11::CreateIdentifyingWindow(title_);
    x11::X().OnLost = EndAfterLostDisplay;
    Signals();
}

std::string TApplication::Title() const
{
    return title_;
}

void TApplication::SetTitle(const std::string& title)
{
    title_ = title;
    // A copy that is not the one copy (in a host's window) must not be found by another.
    if (handle_ && SaverHost().SingleCopy) {
        x11::X().SetText(static_cast<Window>(handle_), XA_WM_NAME, title);
        XFlush(x11::X().Dpy());
    }
}

void TApplication::ShowException(const Exception& error)
{
    std::string text = ErrorDialogText(error.Message());
    std::fprintf(stderr, "%s: %s\n", title_.c_str(), text.c_str());
    if (x11::X().Lost() || terminated_ || !SaverHost().ShowsDialogs)
        return;
    Window owner = mainForm_ ? static_cast<Window>(mainForm_->Handle()) : None;
    x11::ErrorDialog dialog(title_, text, owner);
    TEventLoop(*this, &dialog).RunUntil([&] { return dialog.Dismissed() || terminated_; });
}

void TApplication::AddTimer(TTimer* timer)
{
    if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end())
        timers_.push_back(timer);
}

void TApplication::RemoveTimer(TTimer* timer)
{
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

void TApplication::Run()
{
    if (mainForm_ && !terminated_ && x11::HostWindowGone()) {
        ExitCode = 1;
    } else if (mainForm_ && !terminated_) {
        SetTitle(title_);
        closableMainForm = mainForm_;
        mainForm_->Show();
        TEventLoop(*this, nullptr).RunUntil([this] { return terminated_; });
    }
    DestroyForms();
    x11::RemovePrivateWorkingFolder();
}

void TApplication::DestroyForms()
{
    // An emergency end on another thread holds the main form: it ends the process, so leave it be.
    if (!closableMainForm.exchange(nullptr) && emergency::InProgress())
        for (;;)
            pause();
    x11::ReleaseKeyboard();
    x11::UncoverOtherMonitors();
    // Last created, first destroyed; each form's components go with it.
    mainForm_ = nullptr;
    while (!forms_.empty())
        forms_.pop_back();
    x11::X().ForgetOwnTopLevel(static_cast<Window>(handle_));
    if (handle_ && !x11::X().Lost()) {
        XDestroyWindow(x11::X().Dpy(), static_cast<Window>(handle_));
        XSync(x11::X().Dpy(), False);
    }
    handle_ = 0;
}

void TApplication::ProcessMessage(TMsg& msg, bool modal)
{
    if (!modal && OnMessage) {
        bool handled = false;
        Dispatch([&] { OnMessage(msg, handled); });
        if (handled)
            return;
    }
    if (msg.hwnd == handle_) {
        if (msg.message == WM_SYSCOMMAND && msg.wParam == SC_RESTORE && mainForm_)
            Dispatch([this] { mainForm_->Restore(); });
        return;
    }
    // Input for the program's windows is held off while a modal dialog is up.
    if (modal && x11::IsInputMessage(msg.message))
        return;
    if (TWinControl* control = FindControl(msg.hwnd))
        Dispatch([&] { control->WndProc(msg); });
}

void TEventLoop::RunUntil(const std::function<bool()>& done)
{
    auto& x = x11::X();
    while (!done()) {
        if (Signals().Take()) {
            // Asked to end: like a close of the main window, or before there is one, at once.
            if (TForm* main = app_.MainForm())
                app_.Dispatch([main] { main->Close(); });
            else
                app_.Terminate();
            continue;
        }
        FireDueTimers();
        if (done())
            break;
        bool pending = XPending(x.Dpy()) > 0;
        if (x.Lost())
            EndAfterLostDisplay();
        if (pending) {
            XEvent event;
            XNextEvent(x.Dpy(), &event);
            if (x.Lost())
                EndAfterLostDisplay();
            if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard)
                x.ReadKeyboardMap();
            Process(event);
            continue;
        }
        pollfd fds[2] = {{ConnectionNumber(x.Dpy()), POLLIN, 0}, {Signals().Fd(), POLLIN, 0}};
        ::poll(fds, 2, Timeout());
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            XNoOp(x.Dpy());
            XSync(x.Dpy(), False); // lets Xlib notice the loss
            if (x.Lost())
                EndAfterLostDisplay();
        }
    }
}

void TEventLoop::FireDueTimers()
{
    auto now = TTimer::Clock::now();
    // A copy: a tick may enable or disable timers.
    std::vector<TTimer*> timers = app_.timers_;
    for (TTimer* timer : timers) {
        bool stillEnabled = std::find(app_.timers_.begin(), app_.timers_.end(), timer) != app_.timers_.end();
        if (stillEnabled && timer->Due() <= now)
            timer->Tick(now);
    }
}

int TEventLoop::Timeout() const
{
    if (app_.timers_.empty())
        return -1;
    auto next = app_.timers_.front()->Due();
    for (TTimer* timer : app_.timers_)
        next = std::min(next, timer->Due());
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - TTimer::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

// The host's window went away, or changed size: like the system closing the program, or
// changing the screen.
void TEventLoop::HostWindowEvent(const XEvent& event)
{
    TForm* main = app_.MainForm();
    if (!main)
        return;
    if (event.type == DestroyNotify && event.xdestroywindow.window == x11::HostWindow()) {
        app_.Dispatch([main] { main->Close(); });
    } else if (event.type == ConfigureNotify && event.xconfigure.window == x11::HostWindow()) {
        if (event.xconfigure.width != main->Width() || event.xconfigure.height != main->Height())
            ScreenChanged();
    }
}

// As the system tells a program's windows: the main form covers the new screen.
void TEventLoop::ScreenChanged()
{
    if (TForm* main = app_.MainForm()) {
        TMsg msg{};
        msg.hwnd = main->Handle();
        msg.message = WM_DISPLAYCHANGE;
        app_.ProcessMessage(msg, false);
    }
}

void TEventLoop::Process(XEvent& event)
{
    if (modal_ && event.xany.window == modal_->Handle()) {
        modal_->Handle(event);
        return;
    }
    if (x11::HostWindow() && event.xany.window == x11::HostWindow()) {
        HostWindowEvent(event);
        return;
    }
    const bool mainFormResized = event.type == ConfigureNotify && app_.MainForm() &&
                                 event.xconfigure.window == static_cast<Window>(app_.MainForm()->Handle()) &&
                                 !x11::HostWindow() &&
                                 app_.MainForm()->Design().WindowState == TWindowState::wsMaximized;
    if (x11::IsScreenChange(event) || (mainFormResized && x11::ScreenDiffersFromLayout())) {
        ScreenChanged();
        return;
    }
    if (x11::IsCover(event.xany.window))
        StandForMainForm(event);
    TMsg msg = x11::Translate(event);
    app_.ProcessMessage(msg, modal_ != nullptr);
}

// A cover over another monitor stands for the main form there: its input is the form's, at the
// form's coordinates of the same place on the screen, so that a move across a monitor's edge is as
// long as it looks.
void TEventLoop::StandForMainForm(XEvent& event)
{
    TForm* main = app_.MainForm();
    if (!main)
        return;
    const Window form = static_cast<Window>(main->Handle());
    auto into = [&](int& x, int& y) {
        Window child;
        XTranslateCoordinates(x11::X().Dpy(), event.xany.window, form, x, y, &x, &y, &child);
    };
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        into(event.xkey.x, event.xkey.y);
        break;
    case ButtonPress:
    case ButtonRelease:
        into(event.xbutton.x, event.xbutton.y);
        break;
    case MotionNotify:
        into(event.xmotion.x, event.xmotion.y);
        break;
    default:
        return;
    }
    event.xany.window = form;
}

namespace {

// The same clean-up as a close, then out at once: the windows are gone with the server, and the
// media device's threads may be stuck on their own lost connection. Runs once, whichever thread
// comes first; a later caller waits for the process to end.
[[noreturn]] void EndAfterLostDisplay()
{
    static std::atomic<bool> ending = false;
    if (!ending.exchange(true)) {
        std::fprintf(stderr, "%s: lost the connection to display \"%s\"\n", Application.Title().c_str(),
                     x11::X().Name().c_str());
        std::fflush(stderr);
        emergency::RunCleanUp();
        std::_Exit(1);
    }
    for (;;)
        pause();
}

// The emergency clean-up: the main form's own close handler (deleting the working file), run at
// most once, on whichever thread ends the process.
void CloseMainFormAtOnce()
{
    if (TForm* main = closableMainForm.exchange(nullptr)) {
        try {
            main->Close();
        } catch (const std::exception&) {
        }
    }
    x11::RemovePrivateWorkingFolder();
}

} // namespace
