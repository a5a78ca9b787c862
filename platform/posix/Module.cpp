#include "Module.h"

#include <cerrno>
#include <cstring>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "OwnFile.h"
#include "OwnImage.h"
#include "System.h"

extern "C" const ElfW(Ehdr) __executable_start; // provided by the linker: the program's ELF header

std::string ExecutablePath()
{
    const TOwnFile& own = OwnFile();
    if (!own.path.empty())
        return own.path;
    return program_invocation_name && *program_invocation_name ? program_invocation_name : "moviesaver";
}

namespace {

int argumentCount = 0;
char** argumentValues = nullptr;

// The C library calls each of the program's initialisers with main's arguments.
void KeepArguments(int argc, char** argv, char**)
{
    argumentCount = argc;
    argumentValues = argv;
}
[[gnu::section(".init_array"), gnu::used]] void (*const keepArguments)(int, char**, char**) = KeepArguments;

} // namespace

std::vector<std::string> CommandLineArguments()
{
    std::vector<std::string> words;
    for (int i = 1; i < argumentCount && argumentValues && argumentValues[i]; ++i)
        words.emplace_back(argumentValues[i]);
    return words;
}

HINSTANCE GetModuleHandle(const char*)
{
    return reinterpret_cast<HINSTANCE>(&__executable_start);
}

namespace {

bool ReadAt(int fd, void* buffer, std::size_t size, off_t offset)
{
    // A short read, as at the end of the file, counts as failure.
    return ::pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

// Where the named section lies in the executable's file: {offset, size}, or {-1, 0}.
std::pair<long long, std::size_t> FindSection(int fd, const char* name)
{
    ElfW(Ehdr) header;
    if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shstrndx >= header.e_shnum)
        return {-1, 0};
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!ReadAt(fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)), static_cast<off_t>(header.e_shoff)))
        return {-1, 0};
    const ElfW(Shdr)& names = sections[header.e_shstrndx];
    if (names.sh_size > (1u << 20)) // section names, not a whole file
        return {-1, 0};
    std::string strings(names.sh_size, '\0');
    if (!ReadAt(fd, strings.data(), strings.size(), static_cast<off_t>(names.sh_offset)))
        return {-1, 0};
    for (const ElfW(Shdr) & section : sections)
        if (section.sh_type == SHT_PROGBITS && section.sh_name < strings.size() &&
            std::strcmp(strings.c_str() + section.sh_name, name) == 0)
            return {static_cast<long long>(section.sh_offset), section.sh_size};
    return {-1, 0};
}

// File systems whose files change only through this system, which refuses to write to a running
// program (ETXTBSY): local disks, memory, read-only images. Any other may change the file under
// the program (another NFS or SMB client, a FUSE server's own files) or lose it.
bool OnlyThisSystemWrites(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
    case 0xCA451A4E: // bcachefs
    case 0x3153464A: // jfs
    case 0x52654973: // reiserfs
    case 0x01021994: // tmpfs
    case 0x858458F6: // ramfs
    case 0x794C7630: // overlayfs (containers)
    case 0x73717368: // squashfs
    case 0xE0F5E1E2: // erofs
    case 0x9660:     // iso9660
        return true;
    default:
        return false;
    }
}

// The bytes read into memory of the process's own, read-only once read; errno on failure.
int ReadIn(int fd, long long offset, std::size_t size, const std::uint8_t*& data)
{
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return errno;
    auto* bytes = static_cast<std::uint8_t*>(memory);
    for (std::size_t done = 0; done < size;) {
        ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const int error = got < 0 ? errno : EIO;
            ::munmap(memory, size);
            return error;
        }
        done += static_cast<std::size_t>(got);
    }
    ::mprotect(memory, size, PROT_READ);
    data = bytes;
    return 0;
}

// What went wrong while a section was read; taken as the program starts, read when the movie is
// needed.
std::string& SectionProblem()
{
    static std::string problem;
    return problem;
}

std::string CannotRead(const std::string& path, int error)
{
    return "The program cannot read its own file \"" + path + "\": " + std::strerror(error);
}

} // namespace

std::string ExecutableReadProblem()
{
    const TOwnFile& own = OwnFile();
    return own.descriptor < 0 ? own.problem : SectionProblem();
}

TExecutableSection MapExecutableSection(const char* name)
{
    const TOwnFile& own = OwnFile();
    if (own.descriptor < 0)
        return {};
    const bool shared = OnlyThisSystemWrites(own.descriptor);
    if (!shared)
        HoldOwnImageInMemory();
    auto [offset, size] = FindSection(own.descriptor, name);
    struct stat status;
    if (offset < 0 || size == 0 || ::fstat(own.descriptor, &status) != 0 ||
        static_cast<unsigned long long>(offset) + size > static_cast<unsigned long long>(status.st_size))
        return {};
    if (!shared) {
        const std::uint8_t* data = nullptr;
        if (int error = ReadIn(own.descriptor, offset, size, data)) {
            SectionProblem() = CannotRead(own.path, error);
            return {};
        }
        return {data, size, -1};
    }
    // A mapping starts on a page; the section need not.
    long long page = ::sysconf(_SC_PAGESIZE);
    long long start = offset - offset % page;
    std::size_t length = size + static_cast<std::size_t>(offset - start);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, own.descriptor, static_cast<off_t>(start));
    if (mapped == MAP_FAILED) {
        SectionProblem() = CannotRead(own.path, errno);
        return {};
    }
    return {static_cast<const std::uint8_t*>(mapped) + (offset - start), size, offset};
}
