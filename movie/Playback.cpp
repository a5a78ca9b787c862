/*
 * Chooses the movie's source before opening, since Open reads Memory and FileName only then, and
 * starts the poll last.
 */
#include "Playback.h"

#include "WorkingFile.h"

void StartPlayback(TMediaPlayer& player, TWinControl& panel, TTimer& poll)
{
    if (const auto movie = MovieInPlace(); !movie.empty())
        player.Memory = movie;
    else
        player.FileName = WorkingMovieFile;
    player.Open();
    player.Play();
    player.SetDisplayRect(panel.ClientRect());
    player.AutoRewind = true;
    poll.SetEnabled(true);
}
