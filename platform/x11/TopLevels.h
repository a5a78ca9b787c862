// The program's own top-level windows, each registered once with what it is to the rest of the
// program, and forgotten once when it goes.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <vector>

namespace x11 {

class TopLevels {
public:
    enum Role : unsigned {
        // The window search passes over it, so the program never finds itself, whatever its
        // windows are called.
        Unsought = 1u << 0,
        // It shows the cursor the ShowCursor count calls for, from its registration on.
        CarriesCursor = 1u << 1,
    };

    void Add(Window window, unsigned roles);
    // The window keeps its other roles: a form moved into a host's window is no top-level for the
    // search any more, and still carries the cursor.
    void Drop(Window window, Role role);
    void Forget(Window window) { roles_.erase(window); }
    bool Is(Window window, Role role) const;
    std::vector<Window> With(Role role) const;

private:
    std::map<Window, unsigned> roles_;
};

} // namespace x11
