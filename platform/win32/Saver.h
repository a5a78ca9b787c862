// The screen-saver host's side of the Windows program: what the arguments asked for, the host's
// window the main form lives in, and the black covers over the other monitors.
#pragma once

#include "Handles.h"

#include <string>

namespace win32 {

// Reads the host's request from the arguments, once, as the application initialises. Requests
// that need no window are served here and end the program with 0: the settings (a message box
// that there is nothing to set), the password (there is none), and a preview whose window is not
// there (the host has gone already).
void ReadSaverHost(const std::string& title);

// The host's window the main form covers; null when the program runs full screen.
HWND HostWindow();

// Sizes a form that lives in the host's window to that window's client area.
void FitToHostWindow(HWND form);
// Follows the host's window from now on: a change of its size comes to the form as a change of the
// screen, and its end closes the form.
void FollowHostWindow(TForm& form);
void StopFollowingHostWindow();

// The private working folder is left and removed, once the working file has gone.
void LeavePrivateWorkingFolder();

// When SaverHost().CoversOtherMonitors (run as the screen saver, /s), the main form has every
// other monitor covered in black while it shows: plain windows of this program, so input there is
// input to the program.
// Covers every monitor but the primary one as they are now (again, after a change of the screen).
void CoverOtherMonitors();
void UncoverOtherMonitors();
// One of those covers.
bool IsCover(HWND window);

} // namespace win32
