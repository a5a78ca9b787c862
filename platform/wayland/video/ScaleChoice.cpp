// Who stretches the picture (see ScaleChoice.h).
#include "ScaleChoice.h"

#include <cstdlib>
#include <string_view>

namespace wayland {

bool ProgramScales()
{
    const char* forced = std::getenv("MOVIESAVER_SCALING");
    return forced && std::string_view(forced) == "program";
}

} // namespace wayland
