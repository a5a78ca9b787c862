/*
 * Turns one X event into one message in Windows form, for code that thinks in virtual keys, packed
 * coordinates and wheel deltas. Translate picks the message by event type, while the helpers
 * rebuild the modifier mask and the key code from X's state bits and keysyms. Nothing is kept
 * between calls. Events that match no case, or fail a case's condition, leave the message number
 * as a fresh TMsg has it, which the header gives as WM_NULL.
 */
#include "Translate.h"

#include <X11/keysym.h>

#include "Connection.h"

namespace x11 {
namespace {

constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008, MK_MBUTTON = 0x0010;
constexpr WPARAM WHEEL_DELTA = 120;

WPARAM KeyState(unsigned state)
{
    WPARAM keys = 0;
    if (state & Button1Mask)
        keys |= MK_LBUTTON;
    // X numbers the middle button 2 and the right one 3, so these two cross over.
    if (state & Button2Mask)
        keys |= MK_MBUTTON;
    if (state & Button3Mask)
        keys |= MK_RBUTTON;
    if (state & ShiftMask)
        keys |= MK_SHIFT;
    if (state & ControlMask)
        keys |= MK_CONTROL;
    return keys;
}

WPARAM VirtualKey(KeySym sym)
{
    // Both cases of a letter give the capital's code: XK_c (0x63) becomes 'C' (0x43), as a virtual
    // key names the key and not the character.
    if (sym >= XK_a && sym <= XK_z)
        return sym - XK_a + 'A';
    if ((sym >= XK_A && sym <= XK_Z) || (sym >= XK_0 && sym <= XK_9))
        return sym;
    // The function keys run in one sequence on both sides: XK_F5 is XK_F1 + 4 and gives 0x74.
    if (sym >= XK_F1 && sym <= XK_F24)
        return 0x70 + (sym - XK_F1);
    switch (sym) {
    case XK_BackSpace:
        return 0x08;
    case XK_Tab:
        return 0x09;
    case XK_Return:
    case XK_KP_Enter:
        return 0x0D;
    case XK_Shift_L:
    case XK_Shift_R:
        return 0x10;
    case XK_Control_L:
    case XK_Control_R:
        return 0x11;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return 0x12;
    case XK_Pause:
        return 0x13;
    case XK_Escape:
        return 0x1B;
    case XK_space:
        return 0x20;
    case XK_Left:
        return 0x25;
    case XK_Up:
        return 0x26;
    case XK_Right:
        return 0x27;
    case XK_Down:
        return 0x28;
    case XK_Delete:
        return 0x2E;
    default:
        return sym & 0xFF;
    }
}

bool IsAlt(KeySym sym)
{
    return sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R;
}

} // namespace

// Relies on the numeric order of the message constants: each range takes in whatever lies between
// its two ends, so the wheel and extra-button messages count as mouse input.
bool IsInputMessage(UINT message)
{
    return (message >= WM_KEYDOWN && message <= WM_SYSKEYUP) || (message >= WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL);
}

TMsg Translate(const XEvent& event)
{
    TMsg msg;
    msg.hwnd = event.xany.window;
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
        const XKeyEvent& key = event.xkey;
        KeySym sym = x11::X().KeySymOf(key.keycode);
        // As on Windows: keys with Alt held, Alt itself and F10 are system keys.
        bool system = (key.state & Mod1Mask) || IsAlt(sym) || sym == XK_F10;
        bool down = event.type == KeyPress;
        msg.message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
        msg.wParam = VirtualKey(sym);
        // Bits 0 to 15 hold a repeat count of 1 and bits 16 to 23 the scan code. X keycodes start
        // at 8, hence the subtraction: keycode 38 gives 30, so a plain press is 0x001E0001.
        std::uint32_t bits = 1 | ((key.keycode - 8) & 0xFF) << 16;
        if (key.state & Mod1Mask)
            bits |= 1u << 29;
        // Bits 30 and 31 say that the key was down before and is now going up; with them the
        // release of keycode 38 is 0xC01E0001.
        if (!down)
            bits |= 3u << 30;
        // The signed 32-bit step makes bit 31 the sign, so a release stays negative in a wider
        // LPARAM too.
        msg.lParam = static_cast<LPARAM>(static_cast<std::int32_t>(bits));
        msg.time = static_cast<std::uint32_t>(key.time);
        msg.pt = {key.x_root, key.y_root};
        break;
    }
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = event.xbutton;
        bool down = event.type == ButtonPress;
        msg.wParam = KeyState(b.state);
        msg.lParam = MAKELPARAM(b.x, b.y);
        msg.time = static_cast<std::uint32_t>(b.time);
        msg.pt = {b.x_root, b.y_root};
        switch (b.button) {
        case Button1:
            msg.message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case Button2:
            msg.message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        case Button3:
            msg.message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case Button4:
        case Button5:
        case 6:
        case 7:
            // A wheel notch is a press and a release; only the press is a wheel message.
            if (!down)
                break;
            // X reports wheels as buttons: 4 and 5 are the vertical wheel, 6 and 7 the horizontal
            // one.
            msg.message = b.button <= Button5 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
            // The high word is a signed 16-bit delta. Buttons 4 (up) and 7 (right) give 120, or
            // 0x00780000; 5 and 6 give -120, written as 0xFF88, or 0xFF880000. The low word keeps
            // the key state set above.
            msg.wParam |= ((b.button == Button4 || b.button == 7) ? WHEEL_DELTA : (0x10000 - WHEEL_DELTA)) << 16;
            // Wheel messages carry screen coordinates, unlike the other button messages, so this
            // replaces the window-relative pair.
            msg.lParam = MAKELPARAM(b.x_root, b.y_root);
            break;
        default:
            msg.message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
            msg.wParam |= static_cast<WPARAM>(b.button == 8 ? 1 : 2) << 16;
        }
        break;
    }
    case MotionNotify:
        msg.message = WM_MOUSEMOVE;
        msg.wParam = KeyState(event.xmotion.state);
        msg.lParam = MAKELPARAM(event.xmotion.x, event.xmotion.y);
        msg.time = static_cast<std::uint32_t>(event.xmotion.time);
        msg.pt = {event.xmotion.x_root, event.xmotion.y_root};
        break;
    case Expose:
        // The count tells how many Expose events of the same batch still follow; waiting for 0
        // gives one paint for the batch.
        if (event.xexpose.count == 0)
            msg.message = WM_PAINT;
        break;
    case MapNotify:
        // For a MapNotify the generic window field is the one the event was reported to, which may
        // be a parent; this is the window that was mapped.
        msg.hwnd = event.xmap.window;
        msg.message = WM_SHOWWINDOW;
        msg.wParam = 1;
        break;
    case FocusIn:
        msg.message = WM_SETFOCUS;
        break;
    case FocusOut:
        msg.message = WM_KILLFOCUS;
        break;
    case ClientMessage: {
        const auto& atoms = X().A();
        const XClientMessageEvent& c = event.xclient;
        if (c.message_type == atoms.WM_PROTOCOLS && static_cast<Atom>(c.data.l[0]) == atoms.WM_DELETE_WINDOW)
            msg.message = WM_CLOSE;
        else if (c.message_type == atoms._MOVIESAVER_RESTORE) {
            msg.message = WM_SYSCOMMAND;
            msg.wParam = SC_RESTORE;
        }
        break;
    }
    default:
        break;
    }
    return msg;
}

} // namespace x11
