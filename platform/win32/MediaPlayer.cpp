#include "Win32.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "EndNotice.h"
#include "MciDevice.h"
#include "MediaDevice.h"

// The open device, and what the component keeps of it so that the device contract holds: stopped
// at the end with the position equal to the length, until the next seek or play. A play that fails
// raises the device's error text; the device's own errors in seek, rectangle and status are not
// raised: the program does not look at them.
// MCI opens files by name only.
bool TMediaPlayer::PlaysMemory()
{
    return false;
}

class MciPlayerDevice final : public TMediaPlayer::Device {
public:
    bool IsOpen() const override { return device_.has_value(); }

    void Open(const std::string& fileName, TWinControl* display) override
    {
        Close();
        device_.emplace(fileName);
        // A host's preview is silent.
        if (SaverHost().Mute)
            device_->Mute();
        if (display && device_->HasVideo()) {
            MCI_DGV_WINDOW_PARMSA window{};
            window.hWnd = win32::Hwnd(display->Handle());
            if (MCIERROR error = device_->Send(MCI_WINDOW, MCI_DGV_WINDOW_HWND | MCI_WAIT, window)) {
                Close();
                throw EMCIDeviceError(win32::MciErrorText(error));
            }
        }
    }

    void Close() noexcept override
    {
        end_.Clear();
        device_.reset();
    }

    void Play(bool autoRewind) override
    {
        if (end_.Failed()) {
            // The file no longer reads as the movie (another program emptied or overwrote it). Said
            // once: the device stays stopped at the start, short of its end, so the poll leaves it.
            end_.Reset();
            MCI_SEEK_PARMS seek{};
            device_->Send(MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, seek);
            throw EMCIDeviceError(win32::MciErrorText(MCIERR_FILE_READ));
        }
        if (autoRewind && Position() == Length()) {
            MCI_SEEK_PARMS seek{};
            if (device_->Send(MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, seek) == 0)
                end_.Clear();
        }
        end_.Clear();
        end_.Start(std::chrono::milliseconds(std::max<std::int64_t>(Length() - Position(), 0)));
        MCI_PLAY_PARMS play{};
        play.dwCallback = reinterpret_cast<DWORD_PTR>(end_.Window());
        if (MCIERROR error = device_->Send(MCI_PLAY, MCI_NOTIFY, play))
            throw EMCIDeviceError(win32::MciErrorText(error));
    }

    void Pause() override
    {
        MCI_GENERIC_PARMS pause{};
        if (Mode() == TMPModes::mpPlaying)
            device_->Send(MCI_PAUSE, MCI_WAIT, pause);
    }

    // The paused play goes on, and its completion notice with it; a device that does not resume
    // plays again from where it is, with a notice of its own.
    void Resume() override
    {
        if (Mode() != TMPModes::mpPaused)
            return;
        MCI_GENERIC_PARMS resume{};
        if (device_->Send(MCI_RESUME, MCI_WAIT, resume) != 0)
            Play(false);
    }

    void SetDisplayRect(const PictureRect& rect) override
    {
        if (!device_ || !device_->HasVideo())
            return;
        // MCI's rectangle: left and top, then the width and height in right and bottom.
        MCI_DGV_PUT_PARMS put{};
        put.rc = RECT{rect.x, rect.y, rect.width, rect.height};
        device_->Send(MCI_PUT, MCI_DGV_PUT_DESTINATION | MCI_DGV_RECT, put);
    }

    TMPModes Mode() override
    {
        DWORD_PTR mode = 0;
        if (!device_ || !device_->Status(MCI_STATUS_MODE, mode))
            return TMPModes::mpNotReady;
        mode = LOWORD(mode);
        if (mode < MCI_MODE_NOT_READY || mode > MCI_MODE_OPEN)
            return TMPModes::mpNotReady;
        return static_cast<TMPModes>(mode - MCI_MODE_NOT_READY);
    }

    std::int64_t Length() override
    {
        DWORD_PTR length = 0;
        if (!device_ || !device_->Status(MCI_STATUS_LENGTH, length))
            return 0;
        return static_cast<std::int64_t>(length);
    }

    std::int64_t Position() override
    {
        if (!device_)
            return 0;
        // The device may have rewound as it stopped; the end it reached is where it is.
        if (end_.Reached())
            return Length();
        DWORD_PTR position = 0;
        if (!device_->Status(MCI_STATUS_POSITION, position))
            return 0;
        return static_cast<std::int64_t>(position);
    }

    void SetPosition(std::int64_t position) override
    {
        MCI_SEEK_PARMS seek{};
        seek.dwTo = static_cast<DWORD>(std::max<std::int64_t>(position, 0));
        // A device that cannot seek there stays where it was, at the end included.
        if (device_->Send(MCI_SEEK, MCI_TO | MCI_WAIT, seek) == 0)
            end_.Clear();
    }

private:
    // Declared first, destroyed last: the notices' window outlives the device that posts to it.
    win32::EndNotice end_;
    std::optional<win32::MciDevice> device_;
};

std::unique_ptr<TMediaPlayer::Device> TMediaPlayer::Device::Create()
{
    return std::make_unique<MciPlayerDevice>();
}
