// The program's message loop on Windows, and the hidden application window's procedure.
#pragma once

#include "Win32.h"

#include "Forms.h"

// The message loop, and the application window's procedure, which reach into the application.
class TEventLoop {
public:
    static void Run(TApplication& app);
    static LRESULT CALLBACK ApplicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Started minimised: the main form waits for the user to restore the program.
    static void WaitForRestore() { waitingForRestore_ = true; }

private:
    static void Process(TApplication& app, MSG& message);
    static void Tick(TApplication& app, UINT_PTR id);
    static void RestoreMainForm(TApplication& app);
    static void EndSession(TApplication& app);

    static inline bool waitingForRestore_ = false;
};
