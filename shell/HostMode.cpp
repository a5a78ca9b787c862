#include "HostMode.h"

#include "SaverHost.h"

void PrepareForHost()
{
    if (SaverHost().Mode == TSaverMode::HostWindow)
        UsePrivateWorkingFolder();
}
