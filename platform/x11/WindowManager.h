// Talking to the window manager, when one runs: hints, states, activation.
#pragma once

#include <X11/Xlib.h>

#include <initializer_list>

#include "System.h"

namespace x11 {

// What the window manager reads of a top-level window of the program's when it is first mapped,
// but for its state (SetInitialState).
struct TopLevelHints {
    const char* Class; // WM_CLASS's class; its instance is the application's title
    TRect Bounds;      // where it lies, asked for as the user's own choice
    bool TakesFocus;
    bool Decorated;
};

// The window's class, process, focus and normal hints, and decorations: the same for the main
// form and the monitor covers, so that the window manager treats them alike.
void SetTopLevelHints(Window window, const TopLevelHints& hints);
// The _NET_WM_STATE a window asks for when it is first mapped.
void SetInitialState(Window window, std::initializer_list<Atom> states);
// Gives the window the keyboard focus.
void Activate(Window window);
// Mapped (de-iconified), optionally un-maximised, raised and activated.
void Restore(Window window, bool unmaximize);

} // namespace x11
