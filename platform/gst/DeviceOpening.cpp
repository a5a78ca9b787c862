#include "DeviceOpening.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace moviegst {
namespace {

struct Attempt {
    std::mutex guard;
    std::condition_variable finished;
    bool done = false;
    bool opened = false;
    bool givenUp = false;
};

} // namespace

bool OpensWithin(GstElement* element, std::chrono::milliseconds limit)
{
    auto attempt = std::make_shared<Attempt>();
    gst_object_ref(element);
    try {
        std::thread([attempt, element] {
            const bool opened = gst_element_set_state(element, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
            bool givenUp;
            {
                std::lock_guard lock(attempt->guard);
                attempt->done = true;
                attempt->opened = opened;
                givenUp = attempt->givenUp;
            }
            attempt->finished.notify_all();
            // Nobody else may touch the state of an element given up, so it is closed here.
            if (givenUp)
                gst_element_set_state(element, GST_STATE_NULL);
            gst_object_unref(element);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare (resources exhausted): no device either.
        gst_object_unref(element);
        return false;
    }
    std::unique_lock lock(attempt->guard);
    if (attempt->finished.wait_for(lock, limit, [&] { return attempt->done; }))
        return attempt->opened;
    attempt->givenUp = true;
    return false;
}

} // namespace moviegst
