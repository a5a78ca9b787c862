// Writing a whole file from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "System.h"

// Writes size bytes into a new file in the same directory and renames it over fileName once
// complete. Raises EFCreateError naming the file and the system's reason, or EWriteError; the new
// file is removed on any failure. Returns the identity of the file written.
TFileId WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size);
