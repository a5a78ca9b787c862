// Loaded into the program by a test (LD_PRELOAD): a thread started as a library starts its own, which
// overflows its stack once the file named by MOVIESAVER_OVERFLOW_TRIGGER appears.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

#pragma GCC diagnostic ignored "-Winfinite-recursion"
int Deeper(int depth)
{
    volatile char room[1024];
    room[0] = static_cast<char>(depth);
    return Deeper(depth + 1) + room[0];
}

void* Watch(void*)
{
    const char* trigger = std::getenv("MOVIESAVER_OVERFLOW_TRIGGER");
    if (!trigger)
        return nullptr;
    timespec pause{0, 10'000'000};
    while (::access(trigger, F_OK) != 0)
        ::nanosleep(&pause, nullptr);
    return reinterpret_cast<void*>(static_cast<long>(Deeper(0)));
}

[[gnu::constructor]] void Start()
{
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, Watch, nullptr) == 0)
        ::pthread_detach(thread);
}

} // namespace
