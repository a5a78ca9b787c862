#include "HostMode.h"

#include "SaverHost.h"

void PrepareForHost()
{
    if (SaverHost().PrivateWorkingFolder)
        UsePrivateWorkingFolder();
}
