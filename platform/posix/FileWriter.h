// Writing a whole file from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Creates the file, or empties an existing one, and writes size bytes to it. A symbolic link at
// that name is replaced by the new file, never written through. Raises EFCreateError naming the
// file and the system's reason, or EWriteError; a half-written file is removed.
void WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size);
