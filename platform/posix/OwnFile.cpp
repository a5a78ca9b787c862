#include "OwnFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>
#include <vector>

#include "FileDescriptor.h"

extern "C" const ElfW(Ehdr) __executable_start; // provided by the linker: the program's ELF header
extern char* program_invocation_name;           // argv[0], from the C library

namespace {

bool ReadAt(int fd, void* buffer, std::size_t size, off_t offset)
{
    return ::pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

// Whether the open file is the running program: the same ELF header and program headers as the
// image in memory (a program of the same build carrying another movie has its headers elsewhere).
bool HoldsTheRunningProgram(int fd)
{
    const ElfW(Ehdr)& image = __executable_start;
    ElfW(Ehdr) header;
    if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(&header, &image, sizeof header) != 0)
        return false;
    const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
    if (!phdr || ::getauxval(AT_PHNUM) != header.e_phnum)
        return false;
    std::vector<ElfW(Phdr)> headers(header.e_phnum);
    return ReadAt(fd, headers.data(), headers.size() * sizeof(ElfW(Phdr)), static_cast<off_t>(header.e_phoff)) &&
           std::memcmp(headers.data(), phdr, headers.size() * sizeof(ElfW(Phdr))) == 0;
}

class Search {
public:
    // Tries one name; true once the program's file is found, which is then called by the name given
    // (the path itself when none is).
    bool Try(const std::string& path, const std::string& name = {})
    {
        if (path.empty())
            return false;
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.Get() < 0) {
            // That a file is there and may not be read says more than that a name leads nowhere.
            const int error = errno;
            Note(path, std::strerror(error), error == ENOENT || error == ENOTDIR ? 0 : 2);
            return false;
        }
        struct stat info {};
        if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !HoldsTheRunningProgram(file.Get())) {
            Note(path, "it does not hold the program that is running", 1);
            return false;
        }
        found_ = {file.Release(), name.empty() ? path : name, {}};
        return true;
    }

    TOwnFile Result()
    {
        if (found_.descriptor < 0) {
            found_.path = closest_;
            found_.problem = closest_.empty() ? "The program cannot find its own file"
                                              : "The program cannot read its own file \"" + closest_ + "\": " + why_;
        }
        return found_;
    }

private:
    void Note(const std::string& path, const std::string& why, int weight)
    {
        if (weight < weight_ || (!closest_.empty() && weight == weight_))
            return;
        closest_ = path;
        why_ = why;
        weight_ = weight;
    }

    TOwnFile found_;
    std::string closest_;
    std::string why_;
    int weight_ = -1;
};

std::string SystemLink()
{
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// The places a name without a slash is looked for, as the shell looked for it.
std::vector<std::string> OnThePath(const std::string& name)
{
    std::vector<std::string> places;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        places.push_back((folder.empty() ? "." : folder) + "/" + name);
        if (end == std::string::npos)
            return places;
        start = end + 1;
    }
}

TOwnFile Find()
{
    Search search;
    // The link's target first, for its name in a message; the link itself still opens a file
    // replaced or removed since the start, which goes by its former name.
    std::string link = SystemLink();
    if (search.Try(link))
        return search.Result();
    constexpr std::string_view removed = " (deleted)";
    if (link.ends_with(removed))
        link.resize(link.size() - removed.size());
    if (search.Try("/proc/self/exe", link))
        return search.Result();
    if (const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); started && search.Try(started))
        return search.Result();
    const std::string given = program_invocation_name ? program_invocation_name : "";
    if (given.find('/') != std::string::npos) {
        search.Try(given);
    } else if (!given.empty()) {
        for (const std::string& place : OnThePath(given))
            if (search.Try(place))
                break;
    }
    return search.Result();
}

} // namespace

const TOwnFile& OwnFile()
{
    static const TOwnFile own = Find();
    return own;
}
