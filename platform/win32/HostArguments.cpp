#include "HostArguments.h"

#include <cctype>
#include <cstdlib>

namespace win32 {
namespace {

// A window number as hosts write it: decimal digits only.
std::uintptr_t WindowNumber(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<std::uintptr_t>(std::strtoull(text.c_str(), nullptr, 10));
}

} // namespace

HostArguments ReadHostArguments(const std::vector<std::string>& arguments)
{
    HostArguments host;
    if (arguments.empty())
        return host;
    const std::string& first = arguments[0];
    if (first.size() < 2 || (first[0] != '/' && first[0] != '-'))
        return host;
    // After the letter: nothing (the window, if any, is the next argument), a colon and the window,
    // or the window's digits at once ("/p1234"), as the system's screen-saver library reads it.
    std::string rest = first.substr(2);
    const bool colon = rest.starts_with(":");
    if (colon)
        rest.erase(0, 1);
    else if (!rest.empty() && !std::isdigit(static_cast<unsigned char>(rest[0])))
        return host;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(first[1])));
    switch (letter) {
    case 's':
        host.request = HostRequest::Saver;
        break;
    case 'p':
        host.request = HostRequest::Preview;
        break;
    case 'c':
        host.request = HostRequest::Configure;
        break;
    case 'a':
        host.request = HostRequest::Password;
        break;
    default:
        return host;
    }
    if (colon || !rest.empty())
        host.window = WindowNumber(rest);
    else if (arguments.size() > 1)
        host.window = WindowNumber(arguments[1]);
    return host;
}

} // namespace win32
