#include "Module.h"

#include <climits>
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
