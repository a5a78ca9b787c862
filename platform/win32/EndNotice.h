// How the media player knows that play reached its end: the device's completion notice.
//
// The program's poll needs a device that reads stopped at the end with its position equal to its
// length. Not every MCI implementation does that (Wine's rewinds to 0 as it stops), but every one
// posts MM_MCINOTIFY with MCI_NOTIFY_SUCCESSFUL to the window named in the play command once the
// play is complete. This is that window: message-only, with nothing to show.
#pragma once

#include <chrono>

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
    // A play starts that covers this much of the movie.
    void Start(std::chrono::milliseconds covers);
    // Forgets the last play, its end and how it ended.
    void Reset() { reached_ = failed_ = false; }
    // Forgets the end: the device has moved away from it. A failure stays known until the next play.
    void Clear() { reached_ = false; }
    // The last play ran to its end, and nothing has moved the device since.
    bool Reached() const { return reached_; }
    // The last play ended without playing its part of the movie: the device said it failed, or said
    // it was complete in less than half the time that part lasts. Wine's device does the latter
    // when the file it reads has been emptied or overwritten: every play is complete at once.
    bool Failed() const { return failed_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    WindowPtr window_;
    bool reached_ = false;
    bool failed_ = false;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::milliseconds covers_{0};
};

} // namespace win32
