/*
 * Holds the process exit status and punctuates error text; an empty message becomes ".".
 */
#include "SysUtils.h"

#include "System.h"

int ExitCode = 0;

std::string ErrorDialogText(const std::string& message)
{
    if (!message.empty() && message.back() == '.')
        return message;
    return message + ".";
}
