#include "HostMode.h"

#include "MPlayer.h"
#include "SaverHost.h"
#include "WorkingFile.h"

// The host picks the current directory and runs copies at once (one a monitor, and previews), on a
// runtime folder that is small and in memory: where the player can read the movie where it lies,
// nothing is written, so that nothing outlives a copy however it ends (SIGKILL included), and copies
// share the one movie in memory. Elsewhere the working file goes into a folder of the copy's own.
void PrepareForHost()
{
    if (SaverHost().Mode != TSaverMode::HostWindow)
        return;
    if (TMediaPlayer::PlaysMemory())
        KeepMovieInPlace();
    else
        UsePrivateWorkingFolder();
}
