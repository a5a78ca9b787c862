#include "Module.h"

#include "SystemError.h"

namespace win32 {

Module::Module()
    : instance_(GetModuleHandleA(nullptr)),
      icon_(LoadIconA(instance_, "MAINICON"))
{}

const char* Module::Register(const WindowClass& windowClass)
{
    // The name alone decides: a second request with a known name gets the first class, whatever
    // its procedure, background or icon.
    for (const Registered& known : classes_)
        if (known.name == windowClass.name)
            return windowClass.name;
    WNDCLASSEXA description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = windowClass.procedure;
    description.hInstance = instance_;
    description.hIcon = windowClass.withIcon ? icon_ : nullptr;
    description.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    description.hbrBackground = windowClass.background;
    description.lpszClassName = windowClass.name;
    ATOM atom = RegisterClassExA(&description);
    if (!atom)
        throw Exception(std::string("The window class ") + windowClass.name + " could not be registered. " +
                        SystemReason(GetLastError()));
    classes_.push_back({windowClass.name, ClassPtr(atom, ClassUnregister{instance_})});
    return windowClass.name;
}

Module& M()
{
    static Module module;
    return module;
}

} // namespace win32
