// The running executable.
#pragma once

#include <cstddef>
#include <string>

// The executable's own path, as the system knows it (not as the command line gave it).
std::string ExecutablePath();

// Where bytes the executable carries (read-only data at the given address) lie in its file, so that
// they can be copied from there without being read into the process; -1 when unknown.
long long ExecutableFileOffset(const void* address, std::size_t size);
