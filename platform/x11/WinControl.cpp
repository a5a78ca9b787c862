/*
 * Gives each control a native window of its own, from Wayland or X11 as chosen at run time, and
 * keeps it in step with the control's bounds. Painting goes round through the event queue:
 * Invalidate has the server send an Expose, Translate makes it WM_PAINT, and WndProc calls Paint
 * and then the AfterPaint hook.
 */
#include <algorithm>

#include "Connection.h"
#include "Controls.h"
#include "wayland/Native.h"

TWinControl::TWinControl(TComponent* owner, TWinControl* parent, const TRect& bounds, TColor color)
    : TComponent(owner),
      parent_(parent),
      bounds_(bounds),
      color_(color)
{
    if (wayland::Chosen()) {
        handle_ = wayland::CreateWindow(*this, parent ? parent->Handle() : 0, bounds, color);
        Register();
        return;
    }
    auto& x = x11::X();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = x.Pixel(color);
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    // On a resize the server keeps the old contents at the top left instead of discarding them.
    attributes.bit_gravity = NorthWestGravity;
    Window parentWindow = parent ? static_cast<Window>(parent->Handle()) : x.Root();
    handle_ = XCreateWindow(x.Dpy(), parentWindow, bounds.Left, bounds.Top,
                            static_cast<unsigned>(std::max(1, bounds.Width())),
                            static_cast<unsigned>(std::max(1, bounds.Height())), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask | CWBitGravity, &attributes);
    Register();
    // A window without a parent is registered but left unmapped; a child is mapped at once and
    // shows when its ancestors do.
    if (!parent)
        x.Own().Add(handle_, x11::TopLevels::Unsought | x11::TopLevels::CarriesCursor);
    else
        XMapWindow(x.Dpy(), handle_);
}

TWinControl::~TWinControl()
{
    Unregister();
    if (wayland::Chosen()) {
        wayland::DestroyWindow(handle_);
        return;
    }
    x11::X().Own().Forget(handle_);
    // With the connection lost there is no server to ask, but the registry entry above goes either
    // way.
    if (!x11::X().Lost())
        XDestroyWindow(x11::X().Dpy(), handle_);
}

void TWinControl::SetBounds(int left, int top, int width, int height)
{
    // Keeps the size as asked for, even 0, while the X window below is at least 1 by 1.
    bounds_ = Rect(left, top, left + width, top + height);
    if (wayland::Chosen())
        return wayland::MoveWindow(handle_, bounds_);
    XMoveResizeWindow(x11::X().Dpy(), handle_, left, top, static_cast<unsigned>(std::max(1, width)),
                      static_cast<unsigned>(std::max(1, height)));
}

void TWinControl::SetCaption(const std::string& caption)
{
    caption_ = caption;
    Invalidate();
}

void TWinControl::Invalidate()
{
    if (wayland::Chosen())
        return wayland::Invalidate(handle_);
    // A width and height of 0 mean the whole window, and True asks for the Expose that leads to
    // the repaint.
    XClearArea(x11::X().Dpy(), handle_, 0, 0, 0, 0, True);
}

void TWinControl::WndProc(TMsg& msg)
{
    if (msg.message == WM_PAINT) {
        Paint();
        if (AfterPaint)
            AfterPaint();
    }
}
