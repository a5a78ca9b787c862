#include "Module.h"

#include <climits>
#include <cstdint>
#include <link.h>
#include <unistd.h>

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

long long ExecutableFileOffset(const void* address, std::size_t size)
{
    Lookup lookup{reinterpret_cast<std::uintptr_t>(address), size};
    dl_iterate_phdr(FindInMainProgram, &lookup);
    return lookup.offset;
}
