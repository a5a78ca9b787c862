// One open MCI device, driven through mciSendCommandA.
#pragma once

#include "Handles.h"

#include <string>

namespace win32 {

// The system's words for an MCI error code; "Unknown error code" when it has none.
std::string MciErrorText(MCIERROR error);

class MciDevice {
public:
    // Opens the device the system picks for the file by its extension (no device type given), for
    // this program alone, and waits until it is open. Raises EMCIDeviceError with the device's
    // error text.
    explicit MciDevice(const std::string& fileName);

    // Sends a command with its parameter block; returns the device's error code, 0 when done.
    template <class Params> MCIERROR Send(UINT command, DWORD flags, Params& params) const
    {
        return mciSendCommandA(id_.get(), command, flags, reinterpret_cast<DWORD_PTR>(&params));
    }

    // An MCI_STATUS item, waited for; false when the device cannot tell.
    bool Status(DWORD item, DWORD_PTR& value) const;
    // Whether the device shows pictures (and so takes a window and a rectangle).
    bool HasVideo() const { return hasVideo_; }
    // No sound from now on, whatever the device's kind: every channel off, and the volume of a
    // digital-video device at 0; a device takes one or the other.
    void Mute() const;

private:
    MciDevicePtr id_;
    bool hasVideo_ = false;
};

} // namespace win32
