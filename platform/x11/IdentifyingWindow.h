// The application's hidden top-level window: it carries the application title, by which other
// copies of the program find this one, and takes their requests to come back to the screen.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace x11 {

Window CreateIdentifyingWindow(const std::string& title);
bool IsIdentifyingWindow(Window window);
// Asks the copy that owns the window to restore its main window.
void AskToRestore(Window window);

} // namespace x11
