#include "SoundPacing.h"

namespace gstsound {
namespace {

// GStreamer's defaults are a 200 ms buffer in 10 ms segments and one buffer per decoded frame (an
// MP2 frame is 26 ms): the sound decoder's thread, the sink's queue and the sound server's client
// thread woke about 100 times a second between them, 45 times with these; a thread waking up
// costs tens of microseconds of CPU whatever it then does. The picture keeps time by the system
// clock and the sink reports its latency, so neither the picture nor the loop point waits for the
// larger pieces.
constexpr gint64 kBufferTimeUs = 400'000;
constexpr gint64 kSegmentTimeUs = 50'000;
constexpr gint64 kDecoderOutput = 100 * GST_MSECOND;

bool HasProperty(GstElement* element, const char* name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

void OnElementSetup(GstElement*, GstElement* element, gpointer)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory &&
        gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER |
                                                      GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO) &&
        HasProperty(element, "min-latency"))
        g_object_set(element, "min-latency", kDecoderOutput, nullptr);
}

} // namespace

void PaceSound(GstElement* playbin, GstElement* audioSink)
{
    g_signal_connect(playbin, "element-setup", G_CALLBACK(OnElementSetup), nullptr);
    if (audioSink && HasProperty(audioSink, "buffer-time") && HasProperty(audioSink, "latency-time"))
        g_object_set(audioSink, "buffer-time", kBufferTimeUs, "latency-time", kSegmentTimeUs, nullptr);
}

} // namespace gstsound
