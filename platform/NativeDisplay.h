// What the media device needs to know of the windowing system it draws into.
#pragma once

#include <string>

// The name of the display the program's windows live on (for a second connection to it).
std::string NativeDisplayName();
