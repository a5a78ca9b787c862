#include "WorkingFile.h"

#include "Classes.h"
#include "System.h"

void MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName)
{
    TResourceStream stream(GetModuleHandle(nullptr), resName, resType);
    stream.SaveToFile(fileName);
}

void DeleteWorkingMovieFile()
{
    DeleteFile(WorkingMovieFile);
}
