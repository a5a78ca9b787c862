// The system's headers beside our portable ones. Every file here that calls the system includes
// this one first, and never <windows.h> on its own.
//
// The portable headers give a few of the system's names to plain types of their own (HWND and
// HINSTANCE are integers there, LPARAM a signed integer of pointer size), so that the program's
// logic reads the same on every platform. Here the system's definitions must keep those names: the
// portable headers are read first with theirs renamed (the types are the same, so nothing changes
// for the linker), and the system's headers after them. Their message numbers and functions of the
// same names as ours then come from the system too, where they are macros or overloads.
#pragma once

#define HWND TWindowHandle
#define HINSTANCE TModuleHandle
#define LPARAM TLParam
#include "AppTitle.h"
#include "Classes.h"
#include "Controls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Graphics.h"
#include "MPlayer.h"
#include "SaverHost.h"
#include "SysUtils.h"
#include "System.h"
#undef HWND
#undef HINSTANCE
#undef LPARAM
// The platform's own calls reach the system's function of this name.
#undef GetSystemMetrics

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmsystem.h>

#include <digitalv.h>

// The class library's own functions of these names; the system's are called by their A names.
#undef DeleteFile
#undef FindWindow
#undef GetModuleHandle

namespace win32 {

inline HWND Hwnd(TWindowHandle handle)
{
    return reinterpret_cast<HWND>(handle);
}
inline TWindowHandle HandleOf(HWND window)
{
    return reinterpret_cast<TWindowHandle>(window);
}

} // namespace win32
