#include "SoundServerLook.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "GstHandles.h"

namespace moviegst {
namespace {

// A server back within a few seconds is heard within a few seconds.
constexpr std::chrono::milliseconds kLookInterval{1000};

} // namespace

struct SoundServerLook::State {
    std::mutex guard;
    bool looking = false;
    bool answered = false;
    std::chrono::steady_clock::time_point nextLook{};
};

bool SoundServerLook::Answers()
{
    if (!state_)
        state_ = std::make_shared<State>();
    std::lock_guard lock(state_->guard);
    if (std::exchange(state_->answered, false))
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (state_->looking || now < state_->nextLook)
        return false;
    state_->nextLook = now + kLookInterval;
    state_->looking = true;
    try {
        // Opening the sound device (READY) is what connects to the server; it is closed again at once.
        std::thread([state = state_] {
            ElementPtr sink = MakeElement("pulsesink");
            const bool answered =
                sink && gst_element_set_state(sink.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
            if (sink)
                gst_element_set_state(sink.get(), GST_STATE_NULL);
            std::lock_guard lock(state->guard);
            state->looking = false;
            state->answered = answered;
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: no look this time.
        state_->looking = false;
    }
    return false;
}

} // namespace moviegst
