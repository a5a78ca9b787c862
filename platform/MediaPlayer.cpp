// The media player component: the same on every platform, over the platform's device.
#include "MediaDevice.h"
#include "SysUtils.h"

namespace {

const char* const kNoDevice = "No MCI device open";

} // namespace

TMediaPlayer::TMediaPlayer(TComponent* owner)
    : TComponent(owner),
      device_(Device::Create())
{}

TMediaPlayer::~TMediaPlayer() = default;

TMediaPlayer::Device& TMediaPlayer::Opened() const
{
    if (!device_->IsOpen())
        throw EMCIDeviceError(kNoDevice);
    return *device_;
}

void TMediaPlayer::Device::OpenMemory(std::span<const std::uint8_t>, TWinControl*)
{
    throw EMCIDeviceError("This media device plays files only.");
}

void TMediaPlayer::Open()
{
    if (!Memory.empty())
        device_->OpenMemory(Memory, Display);
    else
        device_->Open(FileName, Display);
}

void TMediaPlayer::Play()
{
    Opened().Play(AutoRewind);
}

void TMediaPlayer::Pause()
{
    Opened().Pause();
}

void TMediaPlayer::Resume()
{
    Opened().Resume();
}

void TMediaPlayer::SetDisplayRect(const TRect& rect)
{
    // The component's rectangle is MCI's: right and bottom hold the width and height.
    device_->SetDisplayRect({rect.Left, rect.Top, rect.Right, rect.Bottom});
}

TMPModes TMediaPlayer::Mode() const
{
    return device_->Mode();
}

std::int64_t TMediaPlayer::Length() const
{
    return Opened().Length();
}

std::int64_t TMediaPlayer::Position() const
{
    return device_->Position();
}

void TMediaPlayer::SetPosition(std::int64_t position)
{
    Opened().SetPosition(position);
}

void TMediaPlayer::Close()
{
    device_->Close();
}
