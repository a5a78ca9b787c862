// How a screen-saver host started the program, read once from its arguments by the platform when
// the application initialises. Without arguments the program is the full-screen player.
#pragma once

#include "System.h"

enum class TSaverMode {
    FullScreen, // no arguments, Windows' /s, anything not understood
    HostWindow, // inside a host's window: Linux --root or --window-id, Windows' /p <window>
};

struct TSaverHost {
    TSaverMode Mode = TSaverMode::FullScreen;
    HWND Window = 0;   // the host's window to play in
    bool Mute = false; // no sound: --mute, and Windows' preview
};

// In a host's window the host owns the screen and the input: the main form covers that window (its
// size is the screen the layout reads, and a change of it comes as a change of the screen), takes no
// input, hides no pointer, looks for no other copy, and closes when the window goes away.
const TSaverHost& SaverHost();

// For a player that plays files only. The host picks the current directory and may run several
// copies at once: the working file goes into a folder of this copy's own, under the user's runtime
// (or temporary) folder, removed at exit.
// When no such folder can be made the program ends at once with a one-line error and status 1, as
// for any host request it cannot serve.
void UsePrivateWorkingFolder();
