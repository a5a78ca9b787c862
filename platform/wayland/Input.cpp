// Keys, buttons, wheel and motion from the seat as the Windows messages the input rule reads. The
// main form stands for all the program's surfaces: a cover's input is the form's.
//
// Wayland tells a client where the pointer is only once it enters one of its surfaces, so the
// first position learnt is the reference: positions reach the program measured from it, in logical
// pixels of the compositor's layout, around a point far from every edge of the 16-bit coordinates
// the messages carry. Before the pointer has been seen the program is told it is at that point.
#include "Input.h"

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <optional>

#include "Native.h"
#include "Proxy.h"
#include "Surfaces.h"

namespace wayland {
namespace {

constexpr int kReference = 0x8000;
constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

struct Seat {
    Proxy<wl_keyboard> keyboard;
    Proxy<wl_pointer> pointer;
    bool altDown = false;
    WPARAM buttons = 0;
    std::uint32_t enterSerial = 0;
    bool inside = false;
    wl_surface* over = nullptr;
    wl_surface* keyboardFocus = nullptr;
    TPoint at;                       // in the layout, logical pixels
    std::optional<TPoint> reference; // the first position learnt
    bool hidden = false;
};

Seat seat;

// The surface's place in the layout: its output's, for the program's full-output surfaces.
TPoint InLayout(wl_surface* surface, wl_fixed_t x, wl_fixed_t y)
{
    const Output* output = CoverOutput(surface);
    if (!output)
        output = OutputOf(surface);
    const TRect area = output ? output->Area() : TRect{};
    return {area.Left + wl_fixed_to_int(x), area.Top + wl_fixed_to_int(y)};
}

TPoint Reported(TPoint at)
{
    if (!seat.reference)
        seat.reference = at;
    return {kReference + at.x - seat.reference->x, kReference + at.y - seat.reference->y};
}

bool OverDialog()
{
    const ModalInput* modal = Modal();
    return modal && seat.over == modal->surface;
}

void ApplyCursor()
{
    if (seat.pointer && seat.inside && seat.hidden)
        wl_pointer_set_cursor(seat.pointer.get(), seat.enterSerial, nullptr, 0, 0);
}

void PostPointer(UINT message, WPARAM wParam)
{
    const TPoint p = Reported(seat.at);
    Post(MainWindow(), message, wParam | seat.buttons, MAKELPARAM(p.x, p.y));
}

WPARAM VirtualKey(std::uint32_t key)
{
    if (key >= KEY_1 && key <= KEY_9)
        return '1' + (key - KEY_1);
    switch (key) {
    case KEY_0:
        return '0';
    case KEY_SPACE:
        return 0x20;
    case KEY_ENTER:
    case KEY_KPENTER:
        return 0x0D;
    case KEY_ESC:
        return 0x1B;
    case KEY_TAB:
        return 0x09;
    case KEY_BACKSPACE:
        return 0x08;
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return 0x10;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return 0x11;
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
        return 0x12;
    default:
        return key & 0xFF;
    }
}

const wl_keyboard_listener keyboardListener = {
    [](void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { ::close(fd); }, // keymap
    [](void*, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) { seat.keyboardFocus = surface; },
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) { seat.keyboardFocus = nullptr; },
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        const bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
        if (ModalInput* modal = Modal(); modal && modal->surface == seat.keyboardFocus) {
            modal->key(key, down);
            return;
        }
        const bool alt = key == KEY_LEFTALT || key == KEY_RIGHTALT;
        if (alt)
            seat.altDown = down;
        // As on Windows: with Alt held, or Alt itself, a key is a system key.
        const bool system = seat.altDown || alt;
        const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
        Post(MainWindow(), message, VirtualKey(key), down ? 1 : static_cast<LPARAM>(0xC0000001u));
    },
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_pointer_listener pointerListener = {
    [](void*, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        seat.enterSerial = serial;
        seat.inside = true;
        seat.over = surface;
        ApplyCursor();
        // A dialog's own coordinates are not the layout's: positions there are not the form's.
        if (OverDialog())
            return;
        // Where it is, learnt; the pointer has not moved for that (a surface came or went under it).
        seat.at = InLayout(surface, x, y);
        if (!seat.reference)
            seat.reference = seat.at;
    },
    [](void*, wl_pointer*, std::uint32_t, wl_surface*) {
        seat.inside = false;
        seat.over = nullptr;
    },
    [](void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        if (OverDialog())
            return;
        seat.at = InLayout(seat.over, x, y);
        PostPointer(WM_MOUSEMOVE, 0);
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
        const bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
        if (OverDialog()) {
            Modal()->button(button, down);
            return;
        }
        WPARAM mask = 0;
        UINT message = 0;
        switch (button) {
        case BTN_LEFT:
            mask = MK_LBUTTON;
            message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case BTN_RIGHT:
            mask = MK_RBUTTON;
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case BTN_MIDDLE:
            mask = MK_MBUTTON;
            message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        default:
            message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
            break;
        }
        if (down)
            seat.buttons |= mask;
        else
            seat.buttons &= ~mask;
        PostPointer(message, 0);
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
        const int delta = value < 0 ? WHEEL_DELTA : -WHEEL_DELTA;
        PostPointer(axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL,
                    static_cast<WPARAM>(static_cast<std::uint16_t>(delta)) << 16);
    },
    [](void*, wl_pointer*) {},                               // frame
    [](void*, wl_pointer*, std::uint32_t) {},                // axis source
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {}, // axis stop
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},  // axis discrete
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},  // axis in 120ths
};

void Capabilities(std::uint32_t capabilities)
{
    wl_seat* wlSeat = Client::Get().Seat();
    const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (keyboard && !seat.keyboard) {
        seat.keyboard.reset(wl_seat_get_keyboard(wlSeat));
        wl_keyboard_add_listener(seat.keyboard.get(), &keyboardListener, nullptr);
    } else if (!keyboard) {
        seat.keyboard.reset();
    }
    if (pointer && !seat.pointer) {
        seat.pointer.reset(wl_seat_get_pointer(wlSeat));
        wl_pointer_add_listener(seat.pointer.get(), &pointerListener, nullptr);
    } else if (!pointer) {
        seat.pointer.reset();
        seat.inside = false;
    }
}

} // namespace

void WatchSeat()
{
    Client& client = Client::Get();
    client.OnSeatCapabilities = Capabilities;
}

void ReleaseSeat()
{
    seat.keyboard.reset();
    seat.pointer.reset();
}

void SetPointerHidden(bool hidden)
{
    seat.hidden = hidden;
    ApplyCursor();
    Client::Get().Flush();
}

bool PointerPosition(TPoint& point)
{
    point = seat.reference ? Reported(seat.at) : TPoint{kReference, kReference};
    return true;
}

} // namespace wayland
