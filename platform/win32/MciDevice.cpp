/*
 * Opens a file as an MCI device and sends it commands, each with MCI_WAIT so that its result is
 * final on return. The constructor must store the device's ID before it asks for capabilities,
 * because Send addresses that ID.
 */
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
    // A device that fails the query counts as one without video.
    hasVideo_ = Send(MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM | MCI_WAIT, caps) == 0 && caps.dwReturn != 0;
}

bool MciDevice::Status(DWORD item, DWORD_PTR& value) const
{
    MCI_STATUS_PARMS status{};
    status.dwItem = item;
    if (Send(MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, status) != 0)
        return false;
    // Written only on success: after false the caller's value is what it was before.
    value = status.dwReturn;
    return true;
}

void MciDevice::Mute() const
{
    MCI_SET_PARMS channels{};
    channels.dwAudio = MCI_SET_AUDIO_ALL;
    Send(MCI_SET, MCI_SET_AUDIO | MCI_SET_OFF | MCI_WAIT, channels);
    MCI_DGV_SETAUDIO_PARMSA volume{};
    volume.dwItem = MCI_DGV_SETAUDIO_VOLUME;
    volume.dwValue = 0;
    Send(MCI_SETAUDIO, MCI_DGV_SETAUDIO_ITEM | MCI_DGV_SETAUDIO_VALUE | MCI_WAIT, volume);
}

} // namespace win32
