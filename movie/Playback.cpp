/*
 * Starts the movie from memory or file, then its poll.
 */
#include "Playback.h"

void StartPlayback(TMediaPlayer& player, TWinControl& panel, TTimer& poll, const TMovieSource& movie)
{
    if (movie.InPlace)
        player.Memory = movie.Bytes;
    else
        player.FileName = WorkingMovieFile;
    // Play raises EMCIDeviceError unless the device is open.
    player.Open();
    player.Play();
    player.SetDisplayRect(panel.ClientRect());
    player.AutoRewind = true;
    poll.SetEnabled(true);
}
