/*
 * Tests each resource by briefly taking some of it and giving it back. A probe returns a reason
 * only for an error that means exhaustion; success or another failure gives an empty string, and
 * the first reason found ends the search.
 */
#include "Limits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace limits {
namespace {

// A few descriptors, as the next steps of opening a device would take them.
std::string Descriptors()
{
    int taken[3] = {-1, -1, -1};
    int error = 0;
    // All three stay open until the loop ends: with two slots free, the third open fails, which
    // opening and closing singly would miss.
    for (int& fd : taken) {
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            break;
        }
    }
    for (int fd : taken)
        if (fd >= 0)
            ::close(fd);
    if (error != EMFILE && error != ENFILE)
        return {};
    std::string text = std::strerror(error);
    rlimit limit{};
    // ENFILE is the system-wide table, so this process's own limit is quoted for EMFILE alone.
    if (error == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        text += " (this program may have " + std::to_string(limit.rlim_cur) + " open)";
    return text;
}

// Room for a decoder's buffers.
std::string Memory()
{
    // 16 MiB, mapped but never touched, so no pages are filled.
    constexpr std::size_t probe = 16u << 20;
    void* block = ::mmap(nullptr, probe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
        ::munmap(block, probe);
        return {};
    }
    return errno == ENOMEM ? std::strerror(ENOMEM) : std::string();
}

void* Nothing(void*)
{
    return nullptr;
}

// One more thread, as every streaming element starts one.
std::string Threads()
{
    pthread_t thread;
    // The error comes back as the result, not in errno.
    const int error = ::pthread_create(&thread, nullptr, Nothing, nullptr);
    if (error == 0) {
        ::pthread_join(thread, nullptr);
        return {};
    }
    return error == EAGAIN ? "No more threads could be started" : std::string();
}

} // namespace

std::string Exhausted()
{
    for (auto probe : {Descriptors, Memory, Threads})
        if (std::string reason = probe(); !reason.empty())
            return reason;
    return {};
}

} // namespace limits
