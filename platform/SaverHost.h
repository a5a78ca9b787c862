// How a screen-saver host started the program, and what that means for it, decided once by the
// platform from the arguments when the application initialises. Without arguments (or with
// Windows' /s, or anything not understood) the program is the full-screen player. The rest of the
// program reads the answers below and does not look at the arguments again.
#pragma once

#include "System.h"

struct TSaverHost {
    // The window the main form lives in, filling it (Linux --root or --window-id, Windows'
    // /p <window>): its area is "the screen", whose changes the form follows, and its end ends the
    // program. 0: the main form is a top-level window on the primary monitor, and the primary
    // monitor is the screen.
    HWND Window = 0;
    bool Mute = false; // no sound: --mute, and Windows' preview

    // Keys and the pointer reach the program and end it. A host that owns the screen owns the input
    // there; with no such host (Linux --root started by hand) the program ends on input as always.
    bool TakesInput = true;
    // The pointer is hidden over the program's windows while the movie plays.
    bool HidesPointer = true;
    // Only one copy plays: a copy looks for another by its title, and can be found by it. Hosts run
    // one per monitor, and previews, at once.
    bool SingleCopy = true;
    // A failure is shown in the error dialog (and on standard error). Inside a host's window nobody
    // may be there to dismiss a dialog (a locker), so there it goes to standard error alone.
    bool ShowsDialogs = true;
    // The movie is not written into the current folder (it plays from memory where the player can,
    // else from a folder of this copy's own: UsePrivateWorkingFolder), because the program does not
    // choose that folder: a host picks it, or Windows starts its screen saver in the system folder,
    // which a user cannot write.
    bool PrivateWorkingFolder = false;
    // Every monitor but the primary one is covered in black while the main form shows. A host
    // covers its monitors itself.
    bool CoversOtherMonitors = false;
    // Copies in hosts' windows on one display (a host runs one per monitor) agree that one of them
    // plays the sound and the others play muted. Not when Mute is set: such a copy never sounds.
    bool SharesSound = false;
};

const TSaverHost& SaverHost();

// For a player that plays files only. The host picks the current directory and may run several
// copies at once: the working file goes into a folder of this copy's own, under the user's runtime
// (or temporary) folder, removed at exit.
// When no such folder can be made the program ends at once with a one-line error and status 1, as
// for any host request it cannot serve.
void UsePrivateWorkingFolder();
