// The running executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The executable's own path, as it was found (not the dynamic loader's, when it was started
// through the loader).
std::string ExecutablePath();

// The arguments the program was started with, its own name left out. Kept as the C library hands
// them to the program (as to main), so that they are there without /proc.
std::vector<std::string> CommandLineArguments();

// Bytes put into the executable's file after it was built (a section the loader does not load).
// Where only this system can change the file (a local disk, or memory: it refuses to write a
// running program), they are mapped read-only and shared from the file, so that every copy of the
// program shares them with the system's cache. Elsewhere (a network or FUSE file system, which let
// the file change or go away under a running program, and then a mapped page's read would kill it)
// they are read into memory of the process's own, and the program's own code and data are made
// the process's own too (OwnImage.h). The bytes last as long as the process, so nothing has to be
// undone on any way out.
struct TExecutableSection {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Where the bytes lie in the file that OwnFile() holds open, for a copy that never reads them
    // in; -1 when they were read in.
    long long offset = -1;
};
// Size 0 when the file has no such section, or cannot be read (ExecutableReadProblem says why).
TExecutableSection MapExecutableSection(const char* name);

// Why the executable's own file, or a section of it, could not be read, in the user's terms (the
// file's name and the system's reason); empty when nothing went wrong.
std::string ExecutableReadProblem();
