#include "Playback.h"

#include "WorkingFile.h"

void StartPlayback(TMediaPlayer& player, TWinControl& panel, TTimer& poll)
{
    player.FileName = WorkingMovieFile;
    player.Open();
    player.Play();
    player.SetDisplayRect(panel.ClientRect());
    player.AutoRewind = true;
    poll.SetEnabled(true);
}
