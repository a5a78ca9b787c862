// Talking to the window manager, when one runs: decorations, states, activation.
#pragma once

#include <X11/Xlib.h>

#include <initializer_list>

namespace x11 {

void RemoveDecorations(Window window);
// The _NET_WM_STATE a window asks for when it is first mapped.
void SetInitialState(Window window, std::initializer_list<Atom> states);
// Gives the window the keyboard focus.
void Activate(Window window);
// Mapped (de-iconified), optionally un-maximised, raised and activated.
void Restore(Window window, bool unmaximize);

} // namespace x11
