#include <X11/Xatom.h>

#include <vector>

#include "Classes.h"
#include "Connection.h"
#include "Forms.h"
#include "IconDecoder.h"
#include "KeyboardGrab.h"
#include "Saver.h"
#include "SaverHost.h"
#include "Screen.h"
#include "Sight.h"
#include "WindowManager.h"
#include "wayland/Native.h"

namespace {

// A maximised form lives in the host's window, if there is one: that window is its screen.
Window ParentOf(const TFormDesign& design)
{
    return design.WindowState == TWindowState::wsMaximized ? x11::HostWindow() : None;
}

TRect InitialBounds(const TFormDesign& design)
{
    if (design.WindowState == TWindowState::wsMaximized && !wayland::Chosen())
        return x11::ScreenArea();
    return Rect(0, 0, design.ClientWidth, design.ClientHeight);
}

void SetIcon(Window window)
{
    const TResourceEntry* resource = FindResourceEntry("MAINICON", "ICON");
    if (!resource)
        return;
    TIconImage icon = DecodeIcon(resource->data, resource->size);
    if (icon.Pixels.empty())
        return;
    // The property's items are longs, whatever their width on this machine.
    std::vector<unsigned long> items{static_cast<unsigned long>(icon.Width), static_cast<unsigned long>(icon.Height)};
    items.insert(items.end(), icon.Pixels.begin(), icon.Pixels.end());
    auto& x = x11::X();
    XChangeProperty(x.Dpy(), window, x.A()._NET_WM_ICON, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
}

} // namespace

TForm::TForm(TComponent* owner, const TFormDesign& design)
    : TWinControl(owner, nullptr, InitialBounds(design), design.Color),
      design_(design)
{
    if (wayland::Chosen()) {
        wayland::MakeTopLevel(*this, SaverHost().CoversOtherMonitors);
        return;
    }
    auto& x = x11::X();
    Window window = static_cast<Window>(Handle());
    const long input = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    if (const Window parent = ParentOf(design)) {
        // Inside the host's window, which is the screen: drawn there, and nothing more unless no
        // host owns the input there.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(x.Dpy(), window, CWOverrideRedirect, &attributes);
        XSelectInput(x.Dpy(), window,
                     ExposureMask | StructureNotifyMask | VisibilityChangeMask | (SaverHost().TakesInput ? input : 0));
        XReparentWindow(x.Dpy(), window, parent, 0, 0);
        x.Own().Drop(window, x11::TopLevels::Unsought);
        x.SetText(window, XA_WM_NAME, design.Caption);
        x11::WatchScreenChanges();
        return;
    }
    XSelectInput(x.Dpy(), window,
                 ExposureMask | StructureNotifyMask | VisibilityChangeMask | PropertyChangeMask | input |
                     FocusChangeMask);
    x.SetText(window, XA_WM_NAME, design.Caption);
    Atom protocols[] = {x.A().WM_DELETE_WINDOW};
    XSetWMProtocols(x.Dpy(), window, protocols, 1);
    x11::SetTopLevelHints(window, {.Class = "TForm",
                                   .Bounds = InitialBounds(design),
                                   .TakesFocus = true,
                                   .Decorated = design.BorderStyle != TFormBorderStyle::bsNone});
    if (design.WindowState == TWindowState::wsMaximized && design.BorderStyle == TFormBorderStyle::bsNone)
        x11::SetInitialState(window, {x.A()._NET_WM_STATE_FULLSCREEN});
    else if (design.WindowState == TWindowState::wsMaximized)
        x11::SetInitialState(window, {x.A()._NET_WM_STATE_MAXIMIZED_VERT, x.A()._NET_WM_STATE_MAXIMIZED_HORZ});
    SetIcon(window);
    if (design.WindowState == TWindowState::wsMaximized) {
        x11::NoteLaidOutFor(InitialBounds(design));
        x11::WatchScreenChanges();
    }
}

void TForm::Show()
{
    // On the screen before the show handler runs: whatever that handler starts drawing into the
    // window (the movie's first picture) is seen at once, not only after the server's expose and
    // a redraw. Painting still waits for the handler, as the loop serves the expose afterwards.
    if (wayland::Chosen()) {
        wayland::ShowWindow(Handle());
        if (Application.MainForm() == this)
            wayland::WatchSight(*this);
        if (OnShow)
            Application.Dispatch([this] { OnShow(*this); });
        return;
    }
    if (Application.MainForm() == this)
        x11::WatchSight(*this);
    XMapRaised(x11::X().Dpy(), static_cast<Window>(Handle()));
    if (Application.MainForm() == this && SaverHost().CoversOtherMonitors)
        x11::CoverOtherMonitors();
    XFlush(x11::X().Dpy());
    if (OnShow)
        Application.Dispatch([this] { OnShow(*this); });
}

// The event loop looks for the termination request on each pass.
void TForm::EndMainLoop() {}

void TForm::HideWindow()
{
    if (wayland::Chosen())
        return wayland::HideWindow(Handle());
    XUnmapWindow(x11::X().Dpy(), static_cast<Window>(Handle()));
}

void TForm::Restore()
{
    if (wayland::Chosen())
        return wayland::RestoreWindow(Handle());
    x11::Restore(static_cast<Window>(Handle()), false);
}

void TForm::WndProc(TMsg& msg)
{
    if (wayland::Chosen() && msg.message == WM_DISPLAYCHANGE) {
        // The compositor has given the form its output's new size; its other outputs' covers follow
        // the outputs themselves.
        const TRect area = wayland::ScreenArea();
        SetBounds(area.Left, area.Top, area.Width(), area.Height());
        if (OnScreenChange)
            OnScreenChange(*this);
        return;
    }
    switch (msg.message) {
    case WM_CLOSE:
        Close();
        break;
    case WM_DISPLAYCHANGE:
        if (design_.WindowState == TWindowState::wsMaximized) {
            // Without a window manager nothing else resizes it; with one this agrees with it.
            const TRect monitor = x11::ScreenArea();
            x11::NoteLaidOutFor(monitor);
            SetBounds(monitor.Left, monitor.Top, monitor.Width(), monitor.Height());
        }
        if (Application.MainForm() == this && SaverHost().CoversOtherMonitors)
            x11::CoverOtherMonitors();
        if (OnScreenChange)
            OnScreenChange(*this);
        break;
    case WM_SHOWWINDOW:
        if (!ParentOf(design_))
            x11::Activate(static_cast<Window>(Handle()));
        if (Application.MainForm() == this && SaverHost().TakesInput)
            x11::GrabKeyboardFor(static_cast<Window>(Handle()));
        break;
    default:
        TWinControl::WndProc(msg);
    }
}
