/*
 * Looks up a resource on construction, throwing when it is absent, and keeps the entry's data and
 * size for writing out whole later.
 */
#include "Classes.h"
#include "SysUtils.h"
#include "posix/FileWriter.h"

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
