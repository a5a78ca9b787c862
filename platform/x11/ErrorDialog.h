// The application's error dialog: an error icon, the message, an OK button; modal while it is up.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "System.h"

namespace x11 {

class ErrorDialog {
public:
    ErrorDialog(const std::string& title, const std::string& text, Window owner);
    ~ErrorDialog();
    ErrorDialog(const ErrorDialog&) = delete;
    ErrorDialog& operator=(const ErrorDialog&) = delete;

    Window Handle() const { return window_; }
    bool Dismissed() const { return dismissed_; }
    // An event for the dialog's window.
    void Handle(const XEvent& event);

private:
    void Paint();

    Window window_ = 0;
    Window owner_;
    XftFont* font_;
    std::vector<std::string> lines_;
    TRect button_;
    bool pressed_ = false;
    unsigned pressedKey_ = 0;
    bool dismissed_ = false;
};

} // namespace x11
