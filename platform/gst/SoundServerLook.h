// Whether the sound server answers again after it went away, found out without holding up the
// program: a server that takes the connection and then says nothing would hold a look for the sound
// library's own timeout.
#pragma once

#include <chrono>
#include <memory>

namespace moviegst {

class SoundServerLook {
public:
    // True once a look has found a server answering; starts the next look when none is under way
    // and the last began a while ago. Never waits.
    bool Answers();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace moviegst
