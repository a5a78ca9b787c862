// The program's resources on Linux: the table linked into the program. Windows finds them itself
// (win32/ResourceStream.cpp).
#include "Classes.h"
#include "FileWriter.h"
#include "Module.h"
#include "SysUtils.h"

TResourceStream::TResourceStream(HINSTANCE, const std::string& resName, const std::string& resType)
{
    const TResourceEntry* entry = FindResourceEntry(resName, resType);
    if (!entry) {
        // A program that cannot read its own file misses the movie for that reason.
        const std::string problem = ExecutableReadProblem();
        throw EResNotFound(problem.empty() ? "Resource " + resName + " not found" : problem);
    }
    data_ = entry->data;
    size_ = entry->size;
    fileOffset_ = entry->fileOffset;
}

TFileId TResourceStream::SaveToFile(const std::string& fileName) const
{
    return WriteWholeFile(fileName, data_, size_, fileOffset_);
}
