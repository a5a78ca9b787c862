// The media device behind TMediaPlayer: one implementation per platform (GStreamer, MCI), made by
// Create. The component's operations forward to it, with "No MCI device open" in front of those
// that need an open device.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "MPlayer.h"

// Where the picture goes in the display window, in its pixels.
struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PictureRect&) const = default;
};

class TMediaPlayer::Device {
public:
    static std::unique_ptr<Device> Create();
    virtual ~Device() = default;

    virtual bool IsOpen() const = 0;
    virtual void Open(const std::string& fileName, TWinControl* display) = 0;
    // Where TMediaPlayer::PlaysMemory(); elsewhere it raises EMCIDeviceError.
    virtual void OpenMemory(std::span<const std::uint8_t> movie, TWinControl* display);
    virtual void Close() noexcept = 0;
    virtual void Play(bool autoRewind) = 0;
    // Where the device stands (playing, or stopped at the end) it stays; it reads paused until
    // Resume.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void SetDisplayRect(const PictureRect& rect) = 0;
    virtual TMPModes Mode() = 0;
    virtual std::int64_t Length() = 0;
    virtual std::int64_t Position() = 0;
    virtual void SetPosition(std::int64_t ms) = 0;
};
