#include "Sight.h"

#include <cstring>
#include <memory>

#include "Forms.h"

namespace win32 {
namespace {

// GUID_CONSOLE_DISPLAY_STATE, spelled out: not every import library defines it.
constexpr GUID kConsoleDisplayState{0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

struct PowerNotifyUnregister {
    void operator()(HPOWERNOTIFY notify) const noexcept { UnregisterPowerSettingNotification(notify); }
};
using PowerNotifyPtr = std::unique_ptr<std::remove_pointer_t<HPOWERNOTIFY>, PowerNotifyUnregister>;

struct Watch {
    TForm* form = nullptr;
    bool minimised = false;
    bool displayOn = true; // off only once the system says so
    PowerNotifyPtr notify;
};

Watch& W()
{
    static Watch watch;
    return watch;
}

} // namespace

void WatchSight(TForm& form)
{
    Watch& w = W();
    w.form = &form;
    // The system answers at once with the display's state, and again whenever it changes.
    w.notify.reset(
        RegisterPowerSettingNotification(Hwnd(form.Handle()), &kConsoleDisplayState, DEVICE_NOTIFY_WINDOW_HANDLE));
}

void NoteSight(TForm& form, UINT message, WPARAM wParam, LPARAM lParam)
{
    Watch& w = W();
    if (&form != w.form)
        return;
    if (message == WM_SIZE) {
        w.minimised = wParam == SIZE_MINIMIZED;
    } else if (message == WM_POWERBROADCAST && wParam == PBT_POWERSETTINGCHANGE) {
        const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
        if (!setting || !IsEqualGUID(setting->PowerSetting, kConsoleDisplayState) ||
            setting->DataLength < sizeof(DWORD))
            return;
        DWORD state = 0;
        std::memcpy(&state, setting->Data, sizeof state);
        // 0 off, 1 on, 2 dimmed (still seen).
        w.displayOn = state != 0;
    } else {
        return;
    }
    const bool was = form.Seen();
    form.SetSeen(!w.minimised && w.displayOn);
    if (form.Seen() != was)
        Application.PaceTimers();
}

} // namespace win32
