// The program's surfaces on the compositor: one for each windowed control, the covers of the
// other outputs, and what the event loop and the picture sink need of them.
#pragma once

#include <wayland-client.h>

#include <deque>
#include <functional>

#include "Client.h"
#include "Graphics.h"
#include "System.h"

namespace wayland {

// The surface of the top-level window a control is in, and the control's place in it. sway keeps
// track of what changes on a layer surface's own subsurfaces only, not on theirs: a picture that
// moves on its own is a child of the top-level's surface.
wl_surface* TopSurfaceOf(HWND window, TPoint& offset);
// The output a control's surface shows on, where the compositor has said.
Output* OutputOf(wl_surface* surface);
// The main form's window and the output the compositor put it on.
HWND MainWindow();
Output* MainOutput();
// The scale of the main form's output, 1 until it is known; read by the picture sink's thread.
int MainScale();

// Colours a surface all over: a small square stretched where the compositor stretches, else a
// picture of its size at the scale.
void Fill(wl_surface* surface, wp_viewport* viewport, int width, int height, int scale, TColor color);
// Lets go of the fills' pictures, before the connection closes.
void ReleaseFills();
// An empty input region: the pointer over it is the surface's parent's.
void PassInputThrough(wl_surface* surface);

// Every other output covered in black while the main form shows; follows outputs coming and going.
void CoverOtherOutputs();
void UncoverOutputs();
// The output a cover is on; null for any other surface.
Output* CoverOutput(wl_surface* surface);

// The modal dialog's input while it is up: keys while its surface has the keyboard, buttons over it.
struct ModalInput {
    wl_surface* surface = nullptr;
    std::function<void(std::uint32_t key, bool down)> key;
    std::function<void(std::uint32_t button, bool down)> button;
};
void SetModal(ModalInput* modal);
ModalInput* Modal();
// While a dialog is up the form steps back under the windows, so that the dialog is seen and gets
// the keyboard; and the dialog belongs to the form's window where there is one.
void StepBack(bool back);
xdg_toplevel* MainToplevel();

// What the compositor's events ask the program to do, in the order they came.
std::deque<TMsg>& Messages();
void Post(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

} // namespace wayland
