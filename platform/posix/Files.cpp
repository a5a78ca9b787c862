/*
 * Removes and identifies files by name; a symbolic link is itself removed or identified, never its
 * target.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "System.h"

bool DeleteFile(const std::string& fileName)
{
    return ::unlink(fileName.c_str()) == 0;
}

TFileId FileIdentity(const std::string& fileName)
{
    struct stat info {};
    if (::lstat(fileName.c_str(), &info) != 0)
        return {};
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
