// Playing the working movie file inside the panel, and starting it again each time it ends.
#pragma once

#include "ExtCtrls.h"
#include "MPlayer.h"
#include "WorkingFile.h"

// Opens the working file (or the movie kept in place), plays it stretched over the panel, and
// starts the end-of-movie poll.
void StartPlayback(TMediaPlayer& player, TWinControl& panel, TTimer& poll, const TMovieSource& movie);

// One poll: a player stopped at the very end starts again from the beginning; one stopped
// anywhere else is left alone.
template <class Player> void RestartAtEnd(Player& player)
{
    if (player.Mode() != TMPModes::mpStopped)
        return;
    auto length = player.Length();
    auto position = player.Position();
    if (length == position) {
        player.SetPosition(0);
        player.Play();
    }
}
