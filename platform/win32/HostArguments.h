// What a screen-saver host asks of the program through its arguments. Windows runs a screen saver
// with /s to show it, /p <window> for the small preview in its settings, /c (or /c:<window>) to
// configure it and /a <window> to change its password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

enum class HostRequest { Show, Saver, Preview, Configure, Password };

struct HostArguments {
    HostRequest request = HostRequest::Show;
    std::uintptr_t window = 0; // the host's window, when it names one
};

// Reads the arguments after the program's name: "/s" (or "-S") asks for the screen saver, "/p 123",
// "-P 123", "/p:123" or "/p123" for the preview, "/c" or "/c:123" for the settings, "/a" for the password;
// anything else (none, other words) is the ordinary show.
HostArguments ReadHostArguments(const std::vector<std::string>& arguments);

} // namespace win32
