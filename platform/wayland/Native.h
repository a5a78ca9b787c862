// The Wayland side of the Linux class library. The class library's entry points (in x11/) hand
// over to these when the program runs on a Wayland compositor; nothing here names a Wayland type.
#pragma once

#include <functional>
#include <string>

#include "Forms.h"

namespace wayland {

// Decided once, at start: a reachable compositor is used natively, unless X11 is asked for by
// MOVIESAVER_PLATFORM=x11 or the arguments name a host's X window.
// Choosing it connects.
void Choose(bool hostArguments);
bool Chosen();
// A compositor was to be used, and none answered.
bool Tried();
// The socket's name, as WAYLAND_DISPLAY gives it.
std::string DisplayName();

// Windows: the main form's is an overlay over its output (or a fullscreen window where the
// compositor has no layer shell), a child is a part of its parent's surface.
HWND CreateWindow(TWinControl& control, HWND parent, const TRect& bounds, TColor color);
void DestroyWindow(HWND window);
void MoveWindow(HWND window, const TRect& bounds);
void Invalidate(HWND window);
void PaintPanel(const TPanel& panel);
// Gives a top-level form its place on the screen, and learns the screen's size from the compositor.
void MakeTopLevel(TForm& form, bool coversOtherOutputs);
void ShowWindow(HWND window);
void HideWindow(HWND window);
void RestoreWindow(HWND window);
// Tells the main form whether it can be seen (TForm::SetSeen), from the moment it is shown.
void WatchSight(TForm& form);
// The logical size of the output the main form is on.
TRect ScreenArea();

void SetPointerHidden(bool hidden);
bool PointerPosition(TPoint& point);

bool ClaimSingleInstance(const std::string& title);
// The running copy under that title, or 0; asked, it comes back to the front.
HWND FindRunningCopy(const std::string& title);
bool AskToRestore(HWND copy);

// The event loop: timers, the compositor, the end signals and the other copies' requests.
void RunUntil(TApplication& app, const std::function<bool()>& done);
// Leaves the compositor after the forms are gone.
void Close();

} // namespace wayland

namespace wayland {

// The same loop while a modal dialog is up: input for the program's other windows is held off.
void RunModal(TApplication& app, const std::function<bool()>& done);
// The end once the compositor has gone: the same clean-up as a close, then out.
[[noreturn]] void EndAfterLostCompositor();

} // namespace wayland

namespace wayland {

// The error dialog, modal: the loop runs (timers too) until it is dismissed or the program ends.
void ShowError(TApplication& app, const std::string& title, const std::string& text);

} // namespace wayland
