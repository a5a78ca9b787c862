#include "WorkingFile.h"

#include "Classes.h"

namespace {

bool keptInPlace = false;
std::span<const std::uint8_t> movieInPlace;

} // namespace

void KeepMovieInPlace()
{
    keptInPlace = true;
}

std::span<const std::uint8_t> MovieInPlace()
{
    return movieInPlace;
}

TFileId MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName)
{
    TResourceStream stream(GetModuleHandle(nullptr), resName, resType);
    if (keptInPlace) {
        movieInPlace = {stream.Memory(), stream.Size()};
        return {};
    }
    return stream.SaveToFile(fileName);
}

void DeleteWorkingMovieFile(const TFileId& written)
{
    if (written && FileIdentity(WorkingMovieFile) == written)
        DeleteFile(WorkingMovieFile);
}
