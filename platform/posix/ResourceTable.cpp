// The program's resources, found by type and name: the icon linked in, and the movie that was put
// into the program's file after the build (maker/fill_program.py), mapped from there. Linked
// into the program alone: test programs carry tables of their own.
#include <cstdint>
#include <strings.h>

#include "Classes.h"
#include "Module.h"

extern "C" const std::uint8_t moviesaver_icon_begin[], moviesaver_icon_end[];

namespace {

const TResourceEntry icon{"ICON", "MAINICON", moviesaver_icon_begin,
                          static_cast<std::size_t>(moviesaver_icon_end - moviesaver_icon_begin)};

// Mapped as the program starts, before anything else holds a file descriptor: finding the movie
// takes one, which a tight descriptor limit would otherwise deny when the movie is needed, long
// after the start. A program without its movie has no resource SRC1.
const TExecutableSection movieSection = MapExecutableSection(".moviesaver.movie");
const TResourceEntry movie{"MPEG", "SRC1", movieSection.data, movieSection.size, movieSection.offset};

bool Is(const TResourceEntry& entry, const std::string& resName, const std::string& resType)
{
    return ::strcasecmp(entry.name, resName.c_str()) == 0 && ::strcasecmp(entry.type, resType.c_str()) == 0;
}

} // namespace

const TResourceEntry* FindResourceEntry(const std::string& resName, const std::string& resType)
{
    if (Is(icon, resName, resType))
        return &icon;
    if (Is(movie, resName, resType))
        return movieSection.size ? &movie : nullptr;
    return nullptr;
}
