// Whether anything of the main form can be seen on Windows: not minimised, and the display on. The
// form is told when that changes (TForm::SetSeen).
#pragma once

#include "Win32.h"

namespace win32 {

// From the moment the main form is shown: the system then says whenever the display goes off or on.
void WatchSight(TForm& form);
// A form's WM_SIZE and WM_POWERBROADCAST, before their default course.
void NoteSight(TForm& form, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace win32
