/*
 * Compares real and effective ids; _exit then ends a mismatched process without running atexit
 * handlers or static destructors.
 */
#include "Privileges.h"

#include <cstdio>
#include <unistd.h>

void RefuseRaisedRights(const char* programName)
{
    if (::getuid() == ::geteuid() && ::getgid() == ::getegid())
        return;
    std::fprintf(stderr, "%s: refusing to run with rights that are not its user's (installed setuid or setgid)\n",
                 programName);
    std::fflush(stderr);
    ::_exit(1);
}
