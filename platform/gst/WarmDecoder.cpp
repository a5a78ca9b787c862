/*
 * Puts a probe on the sink pad of each audio decoder added to the pipeline, with its own small
 * state. A segment that no flush preceded arms the probe, and the next buffer then loses its
 * DISCONT flag. After a flush, or at the first segment, the flag stays.
 */
#include "WarmDecoder.h"

#include <memory>
#include <string_view>

#include "GstHandles.h"

namespace moviegst {
namespace {

struct Join {
    bool flushed = true; // the next segment starts from a flush, not behind a pass
    bool carryOver = false;
};

// On the streaming thread.
GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    Join& join = *static_cast<Join*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (join.carryOver && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) {
            // Flags may be changed only on a writable buffer; this can return a copy in place of
            // the old one, so the probe info must be given the result.
            buffer = gst_buffer_make_writable(buffer);
            GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
        }
        // One buffer uses up the join: a later DISCONT still reaches the decoder.
        join.carryOver = false;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        join.flushed = true;
        join.carryOver = false;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        join.carryOver = !join.flushed;
        join.flushed = false;
    }
    return GST_PAD_PROBE_OK;
}

bool IsAudioDecoder(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass)
        return false;
    const std::string_view k(klass);
    return k.find("Decoder") != k.npos && k.find("Audio") != k.npos;
}

void OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer)
{
    if (!IsAudioDecoder(element))
        return;
    PadPtr pad(gst_element_get_static_pad(element, "sink"));
    if (!pad)
        return;
    // Flush events need their own mask bit, as the downstream one leaves them out. The probe owns
    // the Join and frees it when removed.
    gst_pad_add_probe(pad.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                      GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      OnData, std::make_unique<Join>().release(),
                      [](gpointer data) { std::unique_ptr<Join>(static_cast<Join*>(data)); });
}

} // namespace

void KeepSoundDecoderWarm(GstElement* pipeline)
{
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(OnElementAdded), nullptr);
}

} // namespace moviegst
