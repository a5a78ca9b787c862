#include "Warmup.h"

#include <gst/gst.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "LibraryFailures.h"

namespace moviegst {
namespace {

std::mutex guard;
std::thread loader;
bool started = false;

// The decoders playbin plugs for MPEG video and MPEG audio: libmpeg2 and mpg123 are ranked above
// libav, whose plugin takes about a tenth of a second to load with the libraries it pulls in.
// This is safe for what the player is given to play:
// - a rank only orders the decoders that accept a stream's caps; any other format (H.264, AC-3...)
//   still goes to whichever decoder takes it, libav included, and a stream no installed decoder
//   takes still ends in the missing-plugin error;
// - both are complete decoders of their formats (MPEG-1 and MPEG-2 video; MPEG-1/2 audio layers
//   I to III) and give every picture and every sample of a stream: for the movie and the
//   three-second clip they give the same count of each as libav, the last pictures included, so
//   a loop loses nothing;
// - where either is not installed its rank is left alone and libav decodes as before.
constexpr const char* kPreferredDecoders[] = {"mpeg2dec", "mpg123audiodec"};

// What playing an MPEG-1 system stream into our sinks takes, the sound chain playbin puts before
// the sound sink included. The picture's own sink is built in; the scaling chain for servers that
// cannot stretch loads what it needs when it is built.
constexpr const char* kFeatures[] = {"playbin",  "mpegpsdemux",    "mpegvideoparse", "mpegaudioparse",
                                     "mpeg2dec", "mpg123audiodec", "videoconvert",   "pulsesink",
                                     "fakesink", "audioconvert",   "audioresample",  "volume"};

void Load()
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return; // the open reports it
    for (const char* name : kPreferredDecoders) {
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_PRIMARY + 1);
            gst_object_unref(factory);
        }
    }
    for (const char* name : kFeatures) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory)
            continue;
        if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)))
            gst_object_unref(loaded);
        gst_object_unref(factory);
    }
    if (GstPlugin* typefinders = gst_plugin_load_by_name("typefindfunctions"))
        gst_object_unref(typefinders);
}

} // namespace

void StartWarmup()
{
    std::lock_guard lock(guard);
    if (started)
        return;
    started = true;
    EndOnUnrecoverable();
    try {
        loader = std::thread(Load);
    } catch (const std::system_error&) {
        // No thread to spare (resources exhausted): load here, the opening needs it anyway.
        Load();
    }
}

void WaitForWarmup()
{
    std::lock_guard lock(guard);
    if (loader.joinable())
        loader.join();
}

} // namespace moviegst
