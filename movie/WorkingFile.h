// The movie travels inside the executable; the player plays files, so it is written out to a
// working file in the current directory while the program runs. In a host's window, where the
// player can read the movie where it lies, nothing is written at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "System.h"

inline const std::string WorkingMovieFile = "tovan.mpg";

// From now on the movie is played where it lies inside the program: MpegResToFile writes nothing
// and only notes which bytes to play. Nothing the program writes can then outlive it, however it
// ends, and copies running at once share the one movie the system has mapped.
void KeepMovieInPlace();

// The movie's bytes to play in place; empty while the working file is used.
std::span<const std::uint8_t> MovieInPlace();

// Writes the named resource, byte for byte, to a new file that then takes the name; whatever stood
// at the name is replaced, never written through. Returns the file written (none while the movie is
// kept in place).
TFileId MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName);

// Deletes the working file, but only while its name still refers to the file this copy wrote: a
// file that another program (or another copy) put there is left alone. A missing file is fine.
// It allocates nothing and takes no lock: the way out from a fatal fault runs it too.
void DeleteWorkingMovieFile(const TFileId& written);
