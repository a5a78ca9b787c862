#include "EmergencyEnd.h"

#include "FileWriter.h"
#include "ThreadStacks.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace emergency {
namespace {

constexpr int kGraceSeconds = 2;

char name[256] = "";
std::atomic<CleanUp> cleanUp{nullptr};
std::atomic<bool> inProgress{false};
std::atomic<pid_t> cleaningThread{0};
std::atomic<int> cleanUpState{0}; // 0 not run, 1 running, 2 done
sem_t endingAsked;
std::atomic<bool> watching{false};

void Say(const char* text)
{
    auto put = [](const char* s) {
        for (std::size_t left = std::strlen(s); left > 0;) {
            ssize_t written = ::write(STDERR_FILENO, s, left);
            if (written <= 0 && errno != EINTR)
                return;
            if (written > 0) {
                s += written;
                left -= static_cast<std::size_t>(written);
            }
        }
    };
    put(name);
    put(": ");
    put(text);
    put("\n");
}

void Sleep(long milliseconds)
{
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Waits for an ending to be asked for, then gives the event loop the grace period to carry it out.
void* WatchEnding(void*)
{
    while (::sem_wait(&endingAsked) != 0) {
    }
    timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kGraceSeconds;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    Say("still busy two seconds after being asked to end; ending at once");
    RunCleanUp();
    ::_exit(0);
}

void StartWatching()
{
    if (::sem_init(&endingAsked, 0, 0) != 0)
        return;
    watching = true;
    // The ending signals go to the other threads: this one only waits.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, 256 * 1024);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // Without the thread (no resources left for it) the event loop still serves endings itself.
    ::pthread_create(&thread, &attributes, WatchEnding, nullptr);
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

const char* Describe(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "invalid memory access";
    case SIGBUS:
        return "bus error";
    case SIGILL:
        return "illegal instruction";
    case SIGFPE:
        return "arithmetic fault";
    case SIGABRT:
        return "aborted";
    case SIGTRAP:
        return "trapped";
    case SIGSYS:
        return "bad system call";
    default:
        return "fatal signal";
    }
}

// A library that cannot go on (GLib aborts, or traps, when memory runs out) ends the program here
// instead of in a crash that leaves the working file behind.
void OnFatalFault(int signal)
{
    static std::atomic<pid_t> owner{0};
    pid_t me = ::gettid();
    pid_t expected = 0;
    if (!owner.compare_exchange_strong(expected, me)) {
        if (expected == me)
            ::_exit(1); // a fault inside the clean-up itself
        for (;;)
            ::pause(); // another thread is already ending the process
    }
    char text[96] = "ended by a fatal fault: ";
    std::strncat(text, Describe(signal), sizeof text - std::strlen(text) - 1);
    EndNow(text);
}

void CatchFatalFaults()
{
    // Room for the handler when the fault is a stack running out: this thread's now; each thread
    // started later gets its own as it starts.
    GiveThisThreadAnAlternateStack();
    struct sigaction action {};
    action.sa_handler = OnFatalFault;
    ::sigfillset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    ::sigaction(SIGABRT, &action, nullptr);
    ::sigaction(SIGTRAP, &action, nullptr);
    ::sigaction(SIGSYS, &action, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer these stay with the sanitizer, which reports them itself.
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        ::sigaction(s, &action, nullptr);
#endif
}

} // namespace

void Arm(const char* programName, CleanUp registered)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    std::strncpy(name, programName, sizeof name - 1);
    cleanUp = registered;
    CatchFatalFaults();
    StartWatching();
}

void EndingRequested()
{
    int saved = errno;
    static std::atomic<bool> asked{false};
    if (watching && !asked.exchange(true))
        ::sem_post(&endingAsked);
    errno = saved;
}

void RunCleanUp()
{
    inProgress = true;
    int expected = 0;
    if (cleanUpState.compare_exchange_strong(expected, 1)) {
        cleaningThread = ::gettid();
        if (CleanUp run = cleanUp.load())
            run();
        // The program's own clean-up knows the working file only once it has been told what was
        // written; one named meanwhile goes too.
        RemoveFileBeingWritten();
        cleanUpState = 2;
        return;
    }
    // Running on this very thread (the clean-up itself faulted), or done: nothing to wait for.
    if (cleaningThread.load() == ::gettid())
        return;
    for (int i = 0; i < 100 && cleanUpState.load() == 1; ++i)
        Sleep(10);
}

void EndNow(const char* reason)
{
    inProgress = true;
    Say(reason);
    RunCleanUp();
    ::_exit(1);
}

bool InProgress()
{
    return inProgress;
}

} // namespace emergency
