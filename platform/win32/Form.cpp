#include "Form.h"

#include "Saver.h"
#include "SaverHost.h"
#include "Sight.h"

namespace {

int ShowCommand(TWindowState state)
{
    switch (state) {
    case TWindowState::wsMaximized:
        return SW_SHOWMAXIMIZED;
    case TWindowState::wsMinimized:
        return SW_SHOWMINIMIZED;
    default:
        return SW_SHOWNORMAL;
    }
}

} // namespace

// The window is made at the design position and size, its normal placement; a maximised form
// covers the monitor it is on (the primary one: it stands at its top-left corner) once shown.
TForm::TForm(TComponent* owner, const TFormDesign& design)
    : TWinControl(owner, nullptr, Rect(0, 0, design.ClientWidth, design.ClientHeight), design.Color),
      design_(design)
{
    SetCaption(design.Caption);
    if (design.BorderStyle != TFormBorderStyle::bsNone) {
        HWND window = win32::Hwnd(Handle());
        LONG_PTR frame = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        if (design.BorderStyle == TFormBorderStyle::bsSizeable)
            frame |= WS_THICKFRAME | WS_MAXIMIZEBOX;
        SetWindowLongPtrA(window, GWL_STYLE, (GetWindowLongPtrA(window, GWL_STYLE) & ~WS_POPUP) | frame);
        SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
}

void TForm::Show()
{
    win32::ShowForm(*this, ShowCommand(design_.WindowState));
}

// The loop also wakes for it when the close came from a message sent to the window.
void TForm::EndMainLoop()
{
    PostQuitMessage(0);
}

void TForm::HideWindow()
{
    ShowWindow(win32::Hwnd(Handle()), SW_HIDE);
}

void TForm::Restore()
{
    HWND window = win32::Hwnd(Handle());
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

void TForm::WndProc(TMsg& msg)
{
    if (msg.message == WM_CLOSE) {
        Close();
    } else if (msg.message == WM_DISPLAYCHANGE) {
        win32::FollowScreen(*this);
        if (OnScreenChange)
            OnScreenChange(*this);
    } else {
        TWinControl::WndProc(msg);
    }
}

namespace win32 {

void ShowForm(TForm& form, int showCommand)
{
    HWND window = Hwnd(form.Handle());
    if (Application.MainForm() == &form)
        WatchSight(form);
    const bool inHost = HostWindow() != nullptr;
    if (inHost)
        FitToHostWindow(window);
    if (form.OnShow)
        Application.Dispatch([&form] { form.OnShow(form); });
    if (inHost) {
        // The host keeps the focus and the input: the form shows in its window, never activated.
        ShowWindow(window, SW_SHOWNA);
        UpdateWindow(window);
        FollowHostWindow(form);
        return;
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    SetForegroundWindow(window);
    if (SaverHost().CoversOtherMonitors)
        CoverOtherMonitors();
}

void FollowScreen(TForm& form)
{
    HWND window = Hwnd(form.Handle());
    if (HostWindow()) {
        FitToHostWindow(window);
        return;
    }
    if (SaverHost().CoversOtherMonitors && IsWindowVisible(window))
        CoverOtherMonitors();
    // The system keeps a maximised window where the old screen was; it covers its monitor anew.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!IsZoomed(window) || !GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace win32
