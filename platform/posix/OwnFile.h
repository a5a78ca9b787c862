// The program's own file, which carries its movie, found however the program was started.
#pragma once

#include <string>

struct TOwnFile {
    // Open for reading for the life of the process; -1 when no way to read the file was found.
    int descriptor = -1;
    // The name it was found by; when it could not be read, the name that came closest.
    std::string path;
    // When descriptor is -1: why, in the user's terms (the file's name and the system's reason).
    std::string problem;
};

// Found on first use, from the first of these that opens and holds the running program: the
// system's own link (/proc/self/exe; it names the dynamic loader when the program was started
// through it, and is missing without /proc), the name the program was started by (AT_EXECFN, which
// the loader sets to the program's), and the name it was given (argv[0], looked up on the PATH
// when it has no slash). A file counts only when its headers are the running program's.
const TOwnFile& OwnFile();
