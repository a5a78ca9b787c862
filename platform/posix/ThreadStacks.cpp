#include "ThreadStacks.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>

namespace emergency {
namespace {

// As much as the handler's way out takes on the main thread (EmergencyEnd.cpp), with room spare.
constexpr std::size_t kStackSize = 64 * 1024;

// A thread's alternate stack, given back when the thread ends (pthread_exit included).
class AlternateStack {
public:
    AlternateStack()
    {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return;
        void* memory =
            ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return; // no room left: the thread goes on without, as before
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = kStackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, kStackSize);
            return;
        }
        memory_ = memory;
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;
    ~AlternateStack()
    {
        if (!memory_)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory_, kStackSize);
    }

private:
    void* memory_ = nullptr;
};

} // namespace

void GiveThisThreadAnAlternateStack()
{
    thread_local AlternateStack stack;
}

} // namespace emergency

namespace {

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* StartWithAlternateStack(void* data)
{
    const ThreadStart start = *std::unique_ptr<ThreadStart>(static_cast<ThreadStart*>(data));
    emergency::GiveThisThreadAnAlternateStack();
    return start.routine(start.argument);
}

} // namespace

// In front of the C library's, for every thread of the process: the libraries' calls come here too,
// as the program's own symbols come first.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!create)
        return EAGAIN;
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{routine, argument});
    if (!start)
        return EAGAIN;
    const int result = create(thread, attributes, StartWithAlternateStack, start.get());
    if (result == 0)
        start.release(); // the new thread owns it now
    return result;
}
