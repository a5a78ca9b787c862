// What the application object needs of a form beyond the portable interface.
#pragma once

#include "Win32.h"

namespace win32 {

// Runs the form's OnShow, then puts its window on the screen with the given show command
// (SW_SHOWMAXIMIZED, SW_SHOWNORMAL, ...) and brings it to the front.
void ShowForm(TForm& form, int showCommand);

// After a change of the screen's size: a maximised form covers its monitor again.
void FollowScreen(TForm& form);

} // namespace win32
