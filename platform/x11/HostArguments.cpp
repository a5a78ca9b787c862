/*
 * Turns the argument words into a HostArguments record in one pass, later options overwriting
 * earlier ones, and leaves the window number as text for ReadWindowId to parse separately.
 */
#include "HostArguments.h"

#include <cerrno>
#include <cstdlib>

namespace x11 {
namespace {

// "--name", "-name" and "--name=value" all name the option.
bool Names(const std::string& argument, const std::string& option, std::optional<std::string>* inlineValue = nullptr)
{
    std::string_view word(argument);
    if (word.starts_with("--"))
        word.remove_prefix(2);
    else if (word.starts_with("-"))
        word.remove_prefix(1);
    else
        return false;
    if (word == option)
        return true;
    // Only options that pass inlineValue accept this form: "--window-id=0x1A" yields "0x1A", while
    // "--root=1" matches nothing and is ignored.
    if (inlineValue && word.starts_with(option + "=")) {
        *inlineValue = std::string(word.substr(option.size() + 1));
        return true;
    }
    return false;
}

} // namespace

HostArguments ReadHostArguments(const std::vector<std::string>& arguments)
{
    HostArguments read;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::optional<std::string> value;
        if (Names(argument, "root")) {
            read.root = true;
        } else if (Names(argument, "mute")) {
            read.mute = true;
        } else if (Names(argument, "window-id", &value)) {
            if (!value && i + 1 < arguments.size())
                value = arguments[++i];
            // With no value left this stores an empty string, so AsksForAWindow() still holds and
            // ReadWindowId rejects the text.
            read.windowId = value.value_or("");
        } else if (Names(argument, "display", &value)) {
            if (!value && i + 1 < arguments.size())
                value = arguments[++i];
            if (value)
                read.display = value;
        }
    }
    return read;
}

std::optional<unsigned long> ReadWindowId(const std::string& text)
{
    // strtoul would skip leading blanks and accept a sign, wrapping "-1" to a huge number, so
    // these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text.find_first_of(" \t") != std::string::npos)
        return std::nullopt;
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    if (hex && text.size() == 2)
        return std::nullopt;
    // strtoul reports overflow only through errno, so an older error must be cleared.
    errno = 0;
    char* end = nullptr;
    // The base is explicit so that a leading zero does not mean octal: "010" is 10, "0x10" is 16.
    const unsigned long value = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value == 0)
        return std::nullopt;
    return value;
}

} // namespace x11
