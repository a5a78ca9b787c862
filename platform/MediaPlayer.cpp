// The media player component: the same on every platform, over the platform's device.
#include "Forms.h"
#include "MediaDevice.h"
#include "SysUtils.h"

namespace {

const char* const kNoDevice = "No MCI device open";

const TForm* FormOf(const TWinControl* control)
{
    if (!control)
        return nullptr;
    while (control->Parent())
        control = control->Parent();
    return dynamic_cast<const TForm*>(control);
}

} // namespace

TMediaPlayer::TMediaPlayer(TComponent* owner)
    : TComponent(owner),
      device_(Device::Create())
{}

// Defined here, where Device is a complete type, because unique_ptr needs that to delete it.
TMediaPlayer::~TMediaPlayer() = default;

// Play, Length and SetPosition go through here, so a closed device raises the error before it is
// reached.
TMediaPlayer::Device& TMediaPlayer::Opened() const
{
    if (!device_->IsOpen())
        throw EMCIDeviceError(kNoDevice);
    return *device_;
}

// Base version, reached only by a device that does not override it.
void TMediaPlayer::Device::OpenMemory(std::span<const std::uint8_t>, TWinControl*)
{
    throw EMCIDeviceError("This media device plays files only.");
}

void TMediaPlayer::Open()
{
    heldUnseen_ = false;
    if (!Memory.empty())
        device_->OpenMemory(Memory, Display);
    else
        device_->Open(FileName, Display);
    if (Display)
        Display->WhenSeen = [self = std::weak_ptr<TMediaPlayer*>(self_)](bool seen) {
            if (const auto player = self.lock())
                (*player)->FollowSight(seen);
        };
}

void TMediaPlayer::Play()
{
    Opened().Play(AutoRewind);
    heldUnseen_ = false;
    // Nobody sees it: it starts where it would, and waits there.
    if (const TForm* form = FormOf(Display); form && !form->Seen())
        FollowSight(false);
}

// Nobody sees it: no picture worth decoding, no sound worth sending. Seen again, it goes on.
void TMediaPlayer::FollowSight(bool seen)
{
    if (!device_->IsOpen())
        return;
    if (!seen && !heldUnseen_) {
        heldUnseen_ = true;
        device_->Pause();
    } else if (seen && heldUnseen_) {
        heldUnseen_ = false;
        device_->Resume();
    }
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
