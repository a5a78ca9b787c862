#include "OwnImage.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

int Protection(ElfW(Word) flags)
{
    return (flags & PF_R ? PROT_READ : 0) | (flags & PF_W ? PROT_WRITE : 0) | (flags & PF_X ? PROT_EXEC : 0);
}

// Word by word, past the sanitizer: the image holds the redzones it keeps around globals.
[[gnu::no_sanitize_address]] void Copy(std::uintptr_t from, std::uintptr_t to, std::uintptr_t size)
{
    const volatile std::uint64_t* source = reinterpret_cast<const volatile std::uint64_t*>(from);
    std::uint64_t* target = reinterpret_cast<std::uint64_t*>(to);
    for (std::uintptr_t i = 0; i < size / sizeof(std::uint64_t); ++i)
        target[i] = source[i];
}

// Puts memory of the process's own, holding the same bytes, in place of the pages. A private copy
// of a file's page would not do: cutting the file short takes those away too.
void Replace(std::uintptr_t begin, std::uintptr_t end, int protection)
{
    const std::size_t size = end - begin;
    void* copy = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return;
    Copy(begin, reinterpret_cast<std::uintptr_t>(copy), size);
    // In one step: this very code may be among the pages, and goes on in their copy.
    if (::mprotect(copy, size, protection) != 0 ||
        ::mremap(copy, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(begin)) == MAP_FAILED)
        ::munmap(copy, size);
}

int HoldMainProgram(dl_phdr_info* info, std::size_t, void*)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto down = [&](std::uintptr_t at) { return at & ~(page - 1); };
    auto up = [&](std::uintptr_t at) { return (at + page - 1) & ~(page - 1); };
    // The first object listed is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD)
            Replace(down(info->dlpi_addr + segment.p_vaddr), up(info->dlpi_addr + segment.p_vaddr + segment.p_memsz),
                    Protection(segment.p_flags));
    }
    // What the dynamic loader made read-only after relocating it, as the loader rounds it.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_GNU_RELRO)
            continue;
        const std::uintptr_t begin = down(info->dlpi_addr + segment.p_vaddr);
        const std::uintptr_t end = down(info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
        if (end > begin)
            ::mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ);
    }
    return 1; // the program alone
}

} // namespace

void HoldOwnImageInMemory()
{
    dl_iterate_phdr(HoldMainProgram, nullptr);
}
