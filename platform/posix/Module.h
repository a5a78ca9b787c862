// The running executable.
#pragma once

#include <string>

// The executable's own path, as the system knows it (not as the command line gave it).
std::string ExecutablePath();
