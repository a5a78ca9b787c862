// The media player: plays a movie file, or a movie's bytes in memory, into a control's window, with
// its sound.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Controls.h"

enum class TMPDeviceTypes { dtAutoSelect };
enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

class TMediaPlayer : public TComponent {
public:
    explicit TMediaPlayer(TComponent* owner);
    ~TMediaPlayer() override; // closes the device

    TMPDeviceTypes DeviceType = TMPDeviceTypes::dtAutoSelect;
    std::string FileName;
    // When not empty, the movie's own bytes, played where they lie instead of FileName: nothing is
    // copied, so they must stay in place while the device is open. Only where PlaysMemory().
    std::span<const std::uint8_t> Memory;
    TWinControl* Display = nullptr;
    bool AutoOpen = false;
    bool AutoRewind = true;
    bool Shareable = false;
    bool Visible = true;
    bool AutoEnable = true;

    // Whether this platform's device plays a movie from memory (Memory) as well as from a file.
    static bool PlaysMemory();

    // Opens the device for Memory, else FileName, and waits until it is ready; binds the picture to
    // Display. Raises EMCIDeviceError with the device's error text.
    void Open();
    // Starts playing from the current position and returns at once; from the end it rewinds
    // first when AutoRewind is on.
    void Play();
    // Holds the picture and the sound where they are: the mode reads paused until Resume, which
    // goes on from there; pausing a paused player leaves it paused. The component does this
    // itself while nothing of Display's form can be seen.
    void Pause();
    void Resume();
    // Places the picture at (Left, Top) of Display, stretched to Right × Bottom pixels.
    void SetDisplayRect(const TRect& rect);
    TMPModes Mode() const;
    // Lengths and positions are in milliseconds.
    std::int64_t Length() const;
    std::int64_t Position() const;
    // Seeks and waits until the seek is done.
    void SetPosition(std::int64_t position);
    void Close();

    class Device;

private:
    Device& Opened() const;
    void FollowSight(bool seen);

    std::unique_ptr<Device> device_;
    bool heldUnseen_ = false; // paused because nothing of Display could be seen
    // Lets the display's sight hook outlive this component harmlessly.
    std::shared_ptr<TMediaPlayer*> self_ = std::make_shared<TMediaPlayer*>(this);
};
