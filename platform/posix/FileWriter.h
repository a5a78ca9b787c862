// Writing a whole file from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "System.h"

// Writes size bytes into a new file in the same directory, without a name while it is written where
// the file system allows (else under a temporary name), and gives it fileName once complete. A file
// at the name that this user may not write is the user's to keep: that raises the creation failure.
// Raises EFCreateError naming the file and the system's reason, or EWriteError; the new file is
// removed on any failure. Returns the identity of the file written. fileOffset: where the bytes
// lie in the program's own file (copied from there), or -1.
TFileId WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size, long long fileOffset);

// For an emergency end: removes the file WriteWholeFile last named, if it is still that file. The
// end may come on another thread while the file is being named, before the program has heard what
// it wrote; a naming under way is waited for, and none begins once the end has begun.
void RemoveFileBeingWritten();
