#include "EndNotice.h"

#include "Module.h"
#include "SystemError.h"

namespace win32 {

EndNotice::EndNotice()
{
    const char* windowClass = M().Register({"TMediaPlayer", Procedure});
    window_.reset(CreateWindowExA(0, windowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, M().Instance(), nullptr));
    if (!window_)
        throw Exception("The media player's window could not be created. " + SystemReason(GetLastError()));
    SetWindowLongPtrA(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void EndNotice::Start(std::chrono::milliseconds covers)
{
    Reset();
    started_ = std::chrono::steady_clock::now();
    covers_ = covers;
}

LRESULT CALLBACK EndNotice::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == MM_MCINOTIFY) {
        auto* notice = reinterpret_cast<EndNotice*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (notice && (wParam == MCI_NOTIFY_SUCCESSFUL || wParam == MCI_NOTIFY_FAILURE)) {
            // Either way the play is over; the poll finds it at the end and asks for the next one,
            // which then reports the failure.
            notice->reached_ = true;
            notice->failed_ = wParam == MCI_NOTIFY_FAILURE ||
                              std::chrono::steady_clock::now() - notice->started_ < notice->covers_ / 2;
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace win32
