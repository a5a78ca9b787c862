// The join of a pass queued behind the last (a segment seek without a flush). The MPEG demuxer
// starts the new pass's segment at the stream's time 0 and its first picture and sound a muxing
// delay later (half a second, often), which would be that much silence and a held picture at every
// restart. So the new segment reaches each sink moved back by that delay, and the first picture
// and sound follow the last pass's end.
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
    // The next segment each watched sink gets, unless a flush comes first, is moved back by `lead`.
    void Expect(GstClockTime lead);

    struct Pending {
        std::atomic<bool> armed = false;
        std::atomic<GstClockTime> lead = 0;
        GstElement* tells = nullptr; // the sink that posts kJoined, if this one does
    };

private:
    std::vector<std::shared_ptr<Pending>> pending_;
};

} // namespace moviegst
