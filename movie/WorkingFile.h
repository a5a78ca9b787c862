// The movie travels inside the executable; the player plays files, so it is written out to a
// working file in the current directory while the program runs.
#pragma once

#include <string>

inline const std::string WorkingMovieFile = "tovan.mpg";

// Writes the named resource, byte for byte, to the file (created, or emptied if it exists).
void MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName);

// A missing file is fine.
void DeleteWorkingMovieFile();
