#include "Module.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "FileDescriptor.h"
#include "System.h"

extern "C" char __executable_start; // provided by the linker

std::string ExecutablePath()
{
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "moviesaver";
    return std::string(path, static_cast<std::size_t>(length));
}

HINSTANCE GetModuleHandle(const char*)
{
    return reinterpret_cast<HINSTANCE>(&__executable_start);
}

namespace {

struct Lookup {
    std::uintptr_t address;
    std::size_t size;
    long long offset = -1;
};

int FindInMainProgram(dl_phdr_info* info, std::size_t, void* data)
{
    auto* lookup = static_cast<Lookup*>(data);
    // The first object listed is the executable itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        // Only what the file holds: the segment's tail beyond p_filesz is zero-filled memory.
        if (lookup->address >= begin && lookup->address + lookup->size <= begin + segment.p_filesz)
            lookup->offset = static_cast<long long>(segment.p_offset + (lookup->address - begin));
    }
    return 1; // stop after the executable
}

} // namespace

namespace {
// The section mapped last, so that its bytes can be found in the file again.
constinit TExecutableSection mappedSection;
} // namespace

long long ExecutableFileOffset(const void* address, std::size_t size)
{
    auto at = reinterpret_cast<std::uintptr_t>(address);
    auto section = reinterpret_cast<std::uintptr_t>(mappedSection.data);
    if (mappedSection.data && at >= section && at + size <= section + mappedSection.size)
        return mappedSection.offset + static_cast<long long>(at - section);
    Lookup lookup{reinterpret_cast<std::uintptr_t>(address), size};
    dl_iterate_phdr(FindInMainProgram, &lookup);
    return lookup.offset;
}

namespace {

bool ReadAt(int fd, void* buffer, std::size_t size, off_t offset)
{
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

} // namespace

TExecutableSection MapExecutableSection(const char* name)
{
    FileDescriptor file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return {};
    auto [offset, size] = FindSection(file.Get(), name);
    struct stat status;
    if (offset < 0 || size == 0 || ::fstat(file.Get(), &status) != 0 ||
        static_cast<unsigned long long>(offset) + size > static_cast<unsigned long long>(status.st_size))
        return {};
    // A mapping starts on a page; the section need not.
    long long page = ::sysconf(_SC_PAGESIZE);
    long long start = offset - offset % page;
    std::size_t length = size + static_cast<std::size_t>(offset - start);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file.Get(), static_cast<off_t>(start));
    if (mapped == MAP_FAILED)
        return {};
    mappedSection = {static_cast<const std::uint8_t*>(mapped) + (offset - start), size, offset};
    return mappedSection;
}
