// The join of a pass queued behind the last (a segment seek without a flush): the new pass's
// segment follows the last pass's end in running time, as the demuxer sets it, and the first sink
// watched says when it has reached it. (Moving the new segment back by the muxing delay, as a
// first version did, lost that much of the next pass's start: 18 pictures of the clip at the first
// restart, as the loop benchmark showed.)
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <vector>

namespace moviegst {

class PassJoin {
public:
    // Watches what reaches the sink's sink pad. The first watched sink says when the queued pass
    // reaches it: an application message named kJoined on the bus.
    void Watch(GstElement* sink);
    static constexpr const char* kJoined = "moviesaver-pass-joined";
    // The next segment the first watched sink gets, unless a flush comes first, is the queued pass.
    void Expect();

    struct Pending {
        std::atomic<bool> armed = false;
        GstElement* tells = nullptr; // the sink that posts kJoined, if this one does
    };

private:
    std::vector<std::shared_ptr<Pending>> pending_;
};

} // namespace moviegst
