// The program's resources on Linux: the table linked into the program. Windows finds them itself
// (win32/ResourceStream.cpp).
#include "Classes.h"
#include "FileWriter.h"
#include "SysUtils.h"

TResourceStream::TResourceStream(HINSTANCE, const std::string& resName, const std::string& resType)
{
    const TResourceEntry* entry = FindResourceEntry(resName, resType);
    if (!entry)
        throw EResNotFound("Resource " + resName + " not found");
    data_ = entry->data;
    size_ = entry->size;
}

TFileId TResourceStream::SaveToFile(const std::string& fileName) const
{
    return WriteWholeFile(fileName, data_, size_);
}
