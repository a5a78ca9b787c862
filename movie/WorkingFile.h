// The movie travels inside the executable; the player plays files, so it is written out to a
// working file in the current directory while the program runs.
#pragma once

#include <string>

#include "System.h"

inline const std::string WorkingMovieFile = "tovan.mpg";

// Writes the named resource, byte for byte, to a new file that then takes the name; whatever stood
// at the name is replaced, never written through. Returns the file written.
TFileId MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName);

// Deletes the working file, but only while its name still refers to the file this copy wrote: a
// file that another program (or another copy) put there is left alone. A missing file is fine.
// It allocates nothing and takes no lock: the way out from a fatal fault runs it too.
void DeleteWorkingMovieFile(const TFileId& written);
