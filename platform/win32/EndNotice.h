// How the media player knows that play reached its end: the device's completion notice.
//
// The program's poll needs a device that reads stopped at the end with its position equal to its
// length. Not every MCI implementation does that (Wine's rewinds to 0 as it stops), but every one
// posts MM_MCINOTIFY with MCI_NOTIFY_SUCCESSFUL to the window named in the play command once the
// play is complete. This is that window: message-only, with nothing to show.
#pragma once

#include "Handles.h"

namespace win32 {

class EndNotice {
public:
    EndNotice();
    EndNotice(const EndNotice&) = delete;
    EndNotice& operator=(const EndNotice&) = delete;

    // Where the play command sends its notice. Only this component's plays ask for one here, so
    // the device id the notice carries is not looked at (Wine's is 0).
    HWND Window() const { return window_.get(); }
    // Forgets the end: the device has moved away from it, or plays again.
    void Clear() { reached_ = false; }
    // The last play ran to its end, and nothing has moved the device since.
    bool Reached() const { return reached_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    WindowPtr window_;
    bool reached_ = false;
};

} // namespace win32
