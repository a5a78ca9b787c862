/*
 * Exposes the movie resource in memory or as a file.
 */
#include "WorkingFile.h"

#include "Classes.h"

void MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName,
                   TMovieSource& source)
{
    TResourceStream stream(GetModuleHandle(nullptr), resName, resType);
    // Bytes may outlive stream, which only views the executable's resource.
    if (source.InPlace)
        source.Bytes = {stream.Memory(), stream.Size()};
    else
        source.Written = stream.SaveToFile(fileName);
}

void DeleteWorkingMovieFile(const TMovieSource& source)
{
    // A file replaced since SaveToFile has another identity and stays.
    if (source.Written && FileIdentity(WorkingMovieFile) == source.Written)
        DeleteFile(WorkingMovieFile);
}
