// The application's error dialog on Wayland: the X11 dialog's look and keys (an error icon, the
// message, an OK button; Enter, Space, Escape or a click dismisses it) as a window of its own,
// above the program's other surfaces while it is up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Buffer.h"
#include "Proxy.h"
#include "Surfaces.h"
#include "Text.h"

namespace wayland {

class ErrorDialog {
public:
    ErrorDialog(const std::string& title, const std::string& text);
    ~ErrorDialog();
    ErrorDialog(const ErrorDialog&) = delete;
    ErrorDialog& operator=(const ErrorDialog&) = delete;

    bool Dismissed() const { return dismissed_; }

    // Public for the compositor's callbacks.
    void Configured();
    void Dismiss();
    void Key(std::uint32_t key, bool down);
    void Button(std::uint32_t button, bool down);

private:
    void Paint();

    int width_ = 0, height_ = 0;
    std::vector<std::string> lines_;
    std::unique_ptr<Font> font_;
    TRect button_;
    Proxy<wl_surface> surface_;
    Proxy<xdg_surface> xdg_;
    Proxy<xdg_toplevel> toplevel_;
    std::unique_ptr<Buffer> picture_;
    ModalInput modal_;
    std::uint32_t pressedKey_ = 0;
    bool pressed_ = false;
    bool dismissed_ = false;
};

} // namespace wayland
