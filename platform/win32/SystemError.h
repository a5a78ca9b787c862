// The system's own words for why a call failed.
#pragma once

#include "Win32.h"

#include <string>

namespace win32 {

// The message for a GetLastError code, in the form the Linux build gives its reasons: one line,
// no closing full stop (the error dialog adds it). "Error <n>" when the system has no words for it.
std::string SystemReason(DWORD error);

// Whether the program was given a standard error to say things on (a GUI program often is not).
bool HasStandardError();

} // namespace win32
