#include "HostMode.h"

#include "MPlayer.h"
#include "SaverHost.h"

// Where the program does not choose its current folder (a host picks it and runs copies at once, one
// a monitor, and previews, on a runtime folder that is small and in memory; Windows starts its saver
// in the system folder): where the player can read the movie where it lies, nothing is written, so
// that nothing outlives a copy however it ends (SIGKILL included), and copies share the one movie in
// memory. Elsewhere the working file goes into a folder of the copy's own.
TMovieSource MovieSourceForHost()
{
    TMovieSource source;
    if (!SaverHost().PrivateWorkingFolder)
        return source;
    if (TMediaPlayer::PlaysMemory())
        source.InPlace = true;
    else
        UsePrivateWorkingFolder();
    return source;
}
