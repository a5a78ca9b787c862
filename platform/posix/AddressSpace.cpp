/*
 * Limits malloc to one arena when the soft address-space limit is finite.
 */
#include "AddressSpace.h"

#include <malloc.h>
#include <sys/resource.h>

void FitAddressSpaceLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 1);
}
