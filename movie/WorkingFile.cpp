#include "WorkingFile.h"

#include "Classes.h"

TFileId MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName)
{
    TResourceStream stream(GetModuleHandle(nullptr), resName, resType);
    return stream.SaveToFile(fileName);
}

void DeleteWorkingMovieFile(const TFileId& written)
{
    if (written && FileIdentity(WorkingMovieFile) == written)
        DeleteFile(WorkingMovieFile);
}
