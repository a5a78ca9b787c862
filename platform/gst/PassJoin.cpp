/*
 * Turns the first segment event after Expect() into a bus message, through a probe on each watched
 * sink's pad that shares an atomic flag with the PassJoin: Expect arms it, the streaming thread
 * clears it.
 */
#include "PassJoin.h"

#include "GstHandles.h"

namespace moviegst {
namespace {

using Shared = std::shared_ptr<PassJoin::Pending>;

// On the streaming thread.
GstPadProbeReturn OnEvent(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    PassJoin::Pending& pending = **static_cast<Shared*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        // A flush ends the wait, so the segment that follows it is not taken for the queued pass.
        pending.armed = false;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && pending.armed.exchange(false) && pending.tells) {
        gst_element_post_message(
            pending.tells,
            gst_message_new_application(GST_OBJECT(pending.tells), gst_structure_new_empty(PassJoin::kJoined)));
    }
    return GST_PAD_PROBE_OK;
}

void Release(gpointer data)
{
    // The temporary owner dies at once and drops the probe's share; pending_ holds its own.
    std::unique_ptr<Shared>(static_cast<Shared*>(data));
}

} // namespace

void PassJoin::Watch(GstElement* sink)
{
    PadPtr pad(gst_element_get_static_pad(sink, "sink"));
    if (!pad)
        return;
    auto shared = std::make_unique<Shared>(std::make_shared<Pending>());
    // Tested before the push below, so with two sinks one join posts one message, not two.
    if (pending_.empty())
        (*shared)->tells = sink;
    pending_.push_back(*shared);
    // Flushes come to a probe only when asked for by name.
    gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      OnEvent, shared.release(), Release);
}

void PassJoin::Expect()
{
    for (const auto& pending : pending_)
        pending->armed = true;
}

} // namespace moviegst
