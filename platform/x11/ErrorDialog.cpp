#include "ErrorDialog.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>

#include "Connection.h"
#include "DialogLook.h"
#include "Painter.h"
#include "Screen.h"
#include "TextWrap.h"
#include "WindowManager.h"

namespace x11 {
using namespace dialog;

ErrorDialog::ErrorDialog(const std::string& title, const std::string& text, Window owner)
    : owner_(owner),
      font_(OpenFont("Sans", kFontSize))
{
    auto& x = X();
    TRect monitor = PrimaryMonitor();
    // Lines as wide as the screen allows, up to the usual width; a long message grows downwards.
    int fitsScreen = monitor.Width() - 2 * kScreenGap - (kMargin + kIconSize + kMargin + kMargin);
    int wrapWidth = std::max(1, std::min(kMaxTextWidth, fitsScreen));
    lines_ = WrapText(text, wrapWidth, [this](const std::string& line) { return Painter::TextWidth(line, font_); });
    int lineHeight = font_ ? font_->ascent + font_->descent + 2 : 16;
    int textWidth = 0;
    for (const auto& line : lines_)
        textWidth = std::max(textWidth, Painter::TextWidth(line, font_));
    int textHeight = lineHeight * static_cast<int>(lines_.size());
    int width =
        std::min(std::max(kMargin + kIconSize + kMargin + textWidth + kMargin, kButtonWidth + 2 * kMargin + 100),
                 std::max(1, monitor.Width()));
    int bodyHeight = std::max(kIconSize, textHeight);
    int height = kMargin + bodyHeight + kMargin + kButtonHeight + kMargin;
    int buttonLeft = (width - kButtonWidth) / 2;
    button_ = Rect(buttonLeft, height - kMargin - kButtonHeight, buttonLeft + kButtonWidth, height - kMargin);

    int left = monitor.Left + (monitor.Width() - width) / 2;
    // Taller than the screen, it starts at the top: the beginning of the message stays in sight.
    int top = monitor.Top + std::max(0, (monitor.Height() - height) / 2);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = x.Pixel(kFaceColor);
    attributes.event_mask =
        ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(x.Dpy(), x.Root(), left, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    x.Own().Add(window_, TopLevels::Unsought | TopLevels::CarriesCursor);
    x.SetText(window_, XA_WM_NAME, title);
    Atom type = x.A()._NET_WM_WINDOW_TYPE_DIALOG;
    XChangeProperty(x.Dpy(), window_, x.A()._NET_WM_WINDOW_TYPE, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    if (owner_)
        XSetTransientForHint(x.Dpy(), window_, owner_);
    Atom protocols[] = {x.A().WM_DELETE_WINDOW};
    XSetWMProtocols(x.Dpy(), window_, protocols, 1);
    XSizeHints size{};
    size.flags = PPosition | PMinSize | PMaxSize;
    size.x = left;
    size.y = top;
    size.min_width = size.max_width = width;
    size.min_height = size.max_height = height;
    XSetWMNormalHints(x.Dpy(), window_, &size);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(x.Dpy(), window_, &hints);
    XMapRaised(x.Dpy(), window_);
    XFlush(x.Dpy());
}

ErrorDialog::~ErrorDialog()
{
    X().Own().Forget(window_);
    if (X().Lost())
        return;
    XDestroyWindow(X().Dpy(), window_);
    XWindowAttributes owner{};
    if (owner_ && XGetWindowAttributes(X().Dpy(), owner_, &owner) && owner.map_state == IsViewable)
        Activate(owner_);
    XFlush(X().Dpy());
}

void ErrorDialog::Handle(const XEvent& event)
{
    switch (event.type) {
    case Expose:
        // The count tells how many Expose events still follow; one full repaint at the last is
        // enough.
        if (event.xexpose.count == 0)
            Paint();
        break;
    case MapNotify:
        Activate(window_);
        break;
    case KeyPress: {
        KeySym sym = X().KeySymOf(event.xkey.keycode);
        // Only remembers the key. The release must carry the same keycode, so letting go of a key
        // whose press never came here leaves the dialog up.
        if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_space || sym == XK_Escape)
            pressedKey_ = event.xkey.keycode;
        break;
    }
    case KeyRelease:
        // On the release, so that the whole keystroke stays with the dialog.
        dismissed_ = pressedKey_ != 0 && event.xkey.keycode == pressedKey_;
        break;
    case ButtonPress:
        pressed_ = event.xbutton.button == Button1;
        break;
    case ButtonRelease:
        // The cursor may be hidden, so a click anywhere on the dialog counts as OK.
        dismissed_ = pressed_ && event.xbutton.button == Button1;
        break;
    case ClientMessage:
        // Only WM_DELETE_WINDOW was registered, so the message's data is not examined.
        if (event.xclient.message_type == X().A().WM_PROTOCOLS)
            dismissed_ = true;
        break;
    default:
        break;
    }
}

void ErrorDialog::Paint()
{
    Painter painter(window_);
    // The error icon: a red disc with a white cross.
    TRect icon = Rect(kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize);
    painter.FillEllipse(icon, kIconRed);
    int inset = 10;
    painter.Line(icon.Left + inset, icon.Top + inset, icon.Right - inset - 1, icon.Bottom - inset - 1, clWhite, 3);
    painter.Line(icon.Right - inset - 1, icon.Top + inset, icon.Left + inset, icon.Bottom - inset - 1, clWhite, 3);

    int lineHeight = font_ ? font_->ascent + font_->descent + 2 : 16;
    int textTop = kMargin + std::max(0, (kIconSize - lineHeight * static_cast<int>(lines_.size())) / 2);
    for (std::size_t i = 0; i < lines_.size(); ++i)
        painter.Text(kMargin + kIconSize + kMargin, textTop + static_cast<int>(i) * lineHeight, lines_[i], font_,
                     clBlack);

    painter.FillRect(button_, 0xFFFFFF);
    painter.FrameRect(button_, kFocusBlue, kFocusBlue);
    painter.FrameRect(Rect(button_.Left + 1, button_.Top + 1, button_.Right - 1, button_.Bottom - 1), kFocusBlue,
                      kFocusBlue);
    const std::string ok = "OK";
    int w = Painter::TextWidth(ok, font_);
    int h = font_ ? font_->ascent + font_->descent : 12;
    painter.Text(button_.Left + (button_.Width() - w) / 2, button_.Top + (button_.Height() - h) / 2, ok, font_,
                 clBlack);
}

} // namespace x11
