#include "SingleInstance.h"

#include <string>

#include "Forms.h"
#include "System.h"

void EnsureSingleInstance()
{
    const std::string savedTitle = Application.Title();
    // This copy's own window must not match while it searches.
    Application.SetTitle("onlyone" + std::to_string(GetModuleHandle(nullptr)));
    HWND running = FindWindow(nullptr, savedTitle.c_str());
    Application.SetTitle(savedTitle);
    if (running) {
        ShowWindow(running, SW_RESTORE);
        Application.Terminate();
    }
}
