#include "Warmup.h"

#include <gst/gst.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "LibraryFailures.h"

namespace gstwarmup {
namespace {

std::mutex guard;
std::thread loader;
bool started = false;

// MPEG-1 video and MP2 sound have small decoders of their own; preferred to libav's, whose plugin
// alone takes about a tenth of a second to load with the libraries it pulls in.
constexpr const char* preferredDecoders[] = {"mpeg2dec", "mpg123audiodec"};

// What playing an MPEG-1 system stream into our sinks takes.
constexpr const char* features[] = {"playbin", "mpegpsdemux", "mpegvideoparse", "mpegaudioparse", "mpeg2dec",
                                    "mpg123audiodec", "videoconvert", "videoscale", "capsfilter",
                                    "ximagesink", "pulsesink", "fakesink"};

void Load()
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return; // the open reports it
    for (const char* name : preferredDecoders) {
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_PRIMARY + 1);
            gst_object_unref(factory);
        }
    }
    for (const char* name : features) {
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

void Start()
{
    std::lock_guard lock(guard);
    if (started)
        return;
    started = true;
    gstfailures::EndOnUnrecoverable();
    try {
        loader = std::thread(Load);
    } catch (const std::system_error&) {
        // No thread to spare (resources exhausted): load here, the opening needs it anyway.
        Load();
    }
}

void Wait()
{
    std::lock_guard lock(guard);
    if (loader.joinable())
        loader.join();
}

} // namespace gstwarmup
