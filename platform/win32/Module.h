// The program's module: its instance, and the window classes its windows are made of.
#pragma once

#include "Handles.h"

#include <string>
#include <vector>

namespace win32 {

struct WindowClass {
    const char* name;
    WNDPROC procedure;
    HBRUSH background = nullptr; // none: the window paints all of itself
    bool withIcon = false;       // the program's icon, MAINICON
};

class Module {
public:
    Module();
    HINSTANCE Instance() const { return instance_; }
    // The program's icon; null when the executable carries none.
    HICON MainIcon() const { return icon_; }
    // Registers the class on first use; returns its name (the one given), for CreateWindowExA.
    const char* Register(const WindowClass& windowClass);

private:
    struct Registered {
        std::string name;
        ClassPtr atom;
    };
    HINSTANCE instance_;
    HICON icon_;
    std::vector<Registered> classes_;
};

Module& M();

} // namespace win32
