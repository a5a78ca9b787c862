// The running executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The executable's own path, as the system knows it (not as the command line gave it).
std::string ExecutablePath();

// Where bytes the executable carries (read-only data at the given address) lie in its file, so that
// they can be copied from there without being read into the process; -1 when unknown.
long long ExecutableFileOffset(const void* address, std::size_t size);

// Bytes put into the executable's file after it was built (a section the loader does not load),
// mapped read-only and shared from the file, so that every copy of the program shares them with
// the system's cache; size 0 when the file has no such section. The mapping lasts as long as the
// process, so nothing has to be undone on any way out.
struct TExecutableSection {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    long long offset = -1;
};
TExecutableSection MapExecutableSection(const char* name);
