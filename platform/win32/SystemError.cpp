/*
 * Asks Windows for an error's text and trims it to a bare phrase; a failed lookup gives length 0,
 * so the number is used instead.
 */
#include "SystemError.h"

namespace win32 {

std::string SystemReason(DWORD error)
{
    char buffer[512];
    // Inserts such as %1 stay as they are, since no arguments are passed to fill them.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                                  sizeof buffer, nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        return "Error " + std::to_string(error);
    return text;
}

bool HasStandardError()
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    // Null means no handle was set, the invalid value that the query failed.
    return handle && handle != INVALID_HANDLE_VALUE;
}

} // namespace win32
