#include "AppTitle.h"

#include <cctype>

std::string DefaultApplicationTitle(const std::string& executablePath)
{
    std::string name = executablePath.substr(executablePath.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    if (name.size() > 255)
        name.resize(255);
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}
