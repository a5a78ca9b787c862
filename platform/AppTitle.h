// The application's default title, derived from the executable's path.
#pragma once

#include <string>

// The file name without its directory (after the last "/" or "\"), cut at its first ".",
// everything after the first byte in lower case, at most 255 bytes; "moviesaver" when that leaves
// nothing (a name that starts with a dot).
std::string DefaultApplicationTitle(const std::string& executablePath);
