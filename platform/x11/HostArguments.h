// What an XScreenSaver-style host asks of the program through its arguments: --root (the window
// named by XSCREENSAVER_WINDOW, else the root window), --window-id ID (decimal or 0x hex),
// --display NAME, --mute; each also with a single dash. Anything else is ignored, as the program
// ignores arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace x11 {

struct HostArguments {
    bool root = false;
    std::optional<std::string> windowId; // as written; read with ReadWindowId
    std::optional<std::string> display;
    bool mute = false;
    // Playing in a host's window rather than full screen.
    bool AsksForAWindow() const { return root || windowId.has_value(); }
};

HostArguments ReadHostArguments(const std::vector<std::string>& arguments);

// A window number as hosts write it, decimal or 0x hexadecimal; nothing when it is not one.
std::optional<unsigned long> ReadWindowId(const std::string& text);

} // namespace x11
