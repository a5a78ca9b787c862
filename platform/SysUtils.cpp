#include "SysUtils.h"

std::string ErrorDialogText(const std::string& message)
{
    if (!message.empty() && message.back() == '.')
        return message;
    return message + ".";
}
