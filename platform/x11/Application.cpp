#include <X11/Xatom.h>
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
#include "EventLoop.h"
#include "Forms.h"
#include "IdentifyingWindow.h"
#include "KeyboardGrab.h"
#include "Saver.h"
#include "SaverHost.h"
#include "Translate.h"
#include "posix/AddressSpace.h"
#include "posix/EmergencyEnd.h"
#include "posix/LoopServices.h"
#include "posix/Module.h"
#include "posix/Privileges.h"
#include "video/PictureSinks.h"
#include "wayland/Native.h"
#include "wayland/video/PictureSinks.h"

TApplication Application;

namespace {
void CloseMainFormAtOnce();

// The main form while an emergency end may close it: from just before it shows until the forms are
// destroyed. Whoever takes it out first owns it.
std::atomic<TForm*> closableMainForm{nullptr};
} // namespace

void TApplication::Initialize()
{
    title_ = DefaultApplicationTitle(ExecutablePath());
    RefuseRaisedRights(title_.c_str());
    FitAddressSpaceLimit();
    emergency::Arm(title_.c_str(), CloseMainFormAtOnce);
    x11::ReadSaverHost();
    wayland::Choose(x11::HostArgumentsNameX());
    if (wayland::Chosen()) {
        wayland::ProvidePictureSinks();
        EndSignals();
        return;
    }
    if (!x11::X().Open()) {
        const int error = errno;
        const char* display = std::getenv("DISPLAY");
        if (display && *display && (error == EMFILE || error == ENFILE))
            std::fprintf(stderr, "%s: cannot open display \"%s\": %s\n", title_.c_str(), display, std::strerror(error));
        else if (display && *display)
            std::fprintf(stderr, "%s: cannot open display \"%s\"\n", title_.c_str(), display);
        else if (wayland::Tried())
            std::fprintf(stderr, "%s: cannot reach the Wayland compositor \"%s\", and DISPLAY is not set\n",
                         title_.c_str(), wayland::DisplayName().c_str());
        else
            std::fprintf(stderr, "%s: cannot open a display: DISPLAY is not set\n", title_.c_str());
        std::exit(1);
    }
    x11::ProvidePictureSinks();
    x11::ResolveHostWindow();
    handle_ = x11::CreateIdentifyingWindow(title_);
    x11::X().OnLost = x11::EndAfterLostDisplay;
    EndSignals();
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
    if (wayland::Chosen()) {
        if (!terminated_ && SaverHost().ShowsDialogs)
            wayland::ShowError(*this, title_, text);
        return;
    }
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
        if (wayland::Chosen())
            wayland::RunUntil(*this, [this] { return terminated_; });
        else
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
    if (!wayland::Chosen()) {
        x11::ReleaseKeyboard();
        x11::UncoverOtherMonitors();
    }
    // Last created, first destroyed; each form's components go with it.
    mainForm_ = nullptr;
    while (!forms_.empty())
        forms_.pop_back();
    if (wayland::Chosen()) {
        wayland::Close();
        return;
    }
    x11::X().Own().Forget(static_cast<Window>(handle_));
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

// The same clean-up as a close, then out at once: the windows are gone with the server, and the
// media device's threads may be stuck on their own lost connection. Runs once, whichever thread
// comes first; a later caller waits for the process to end.
void x11::EndAfterLostDisplay()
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

namespace {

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
