#include "MciDevice.h"

namespace win32 {

std::string MciErrorText(MCIERROR error)
{
    char text[MAXERRORLENGTH] = {};
    if (!mciGetErrorStringA(error, text, sizeof text) || !text[0])
        return "Unknown error code";
    return text;
}

MciDevice::MciDevice(const std::string& fileName)
{
    MCI_OPEN_PARMSA open{};
    open.lpstrElementName = fileName.c_str();
    MCIERROR error = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&open));
    if (error)
        throw EMCIDeviceError(MciErrorText(error));
    id_ = MciDevicePtr(open.wDeviceID);

    MCI_GETDEVCAPS_PARMS caps{};
    caps.dwItem = MCI_GETDEVCAPS_HAS_VIDEO;
    hasVideo_ = Send(MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM | MCI_WAIT, caps) == 0 && caps.dwReturn != 0;
}

bool MciDevice::Status(DWORD item, DWORD_PTR& value) const
{
    MCI_STATUS_PARMS status{};
    status.dwItem = item;
    if (Send(MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, status) != 0)
        return false;
    value = status.dwReturn;
    return true;
}

} // namespace win32
