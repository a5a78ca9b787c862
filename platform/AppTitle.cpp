#include "AppTitle.h"

#include <cctype>

std::string DefaultApplicationTitle(const std::string& executablePath)
{
    std::string name = executablePath.substr(executablePath.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    if (name.size() > 255)
        name.resize(255);
    // A name that starts with a dot (".scr") leaves nothing: an empty title would find any window
    // without a name as another copy of the program.
    if (name.empty())
        return "moviesaver";
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}
