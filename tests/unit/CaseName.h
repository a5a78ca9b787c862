#pragma once

#include <cctype>
#include <string>
#include <string_view>

// A table case's name in test listings, made of the words that describe it: "key down" lists as
// ".../key_down", so a failing case is named rather than numbered.
inline std::string CaseName(std::string_view words)
{
    std::string name;
    for (char c : words) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}
