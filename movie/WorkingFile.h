// The movie travels inside the executable; the player plays files, so it is written out to a
// working file in the current directory while the program runs. In a host's window, where the
// player can read the movie where it lies, nothing is written at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "System.h"

inline const std::string WorkingMovieFile = "tovan.mpg";

// Where the player takes the movie from.
struct TMovieSource {
    // Decided once, before the main window shows: the movie is played where it lies inside the
    // program, and nothing is written. Nothing the program writes can then outlive it, however it
    // ends, and copies running at once share the one movie the system has mapped.
    bool InPlace = false;
    // What the show found: the movie's bytes while they are kept in place, else the working file
    // this copy wrote (only that one is deleted at close).
    std::span<const std::uint8_t> Bytes;
    TFileId Written;
};

// Opens a stream over the named resource and, unless the source keeps the movie in place, writes
// it byte for byte to a new file that then takes the name; whatever stood at the name is replaced,
// never written through. Notes in the source what the player is to play.
void MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName,
                   TMovieSource& source);

// Deletes the working file, but only while its name still refers to the file this copy wrote: a
// file that another program (or another copy) put there is left alone. A missing file, or none
// written, is fine. It allocates nothing and takes no lock: the way out from a fatal fault runs it
// too.
void DeleteWorkingMovieFile(const TMovieSource& source);
