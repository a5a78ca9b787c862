// The executable's resources, found by type and name.
#include <cstdint>
#include <strings.h>

#include "Classes.h"

extern "C" const std::uint8_t moviesaver_movie_begin[], moviesaver_movie_end[];
extern "C" const std::uint8_t moviesaver_icon_begin[], moviesaver_icon_end[];

namespace {

const TResourceEntry resources[] = {
    {"MPEG", "SRC1", moviesaver_movie_begin, static_cast<std::size_t>(moviesaver_movie_end - moviesaver_movie_begin)},
    {"ICON", "MAINICON", moviesaver_icon_begin, static_cast<std::size_t>(moviesaver_icon_end - moviesaver_icon_begin)},
};

} // namespace

const TResourceEntry* FindResourceEntry(const std::string& resName, const std::string& resType)
{
    for (const TResourceEntry& entry : resources)
        if (::strcasecmp(entry.name, resName.c_str()) == 0 && ::strcasecmp(entry.type, resType.c_str()) == 0)
            return &entry;
    return nullptr;
}
