// The X11 picture sink: the X server stretches the picture when it can (StretchSink); on one that
// cannot, the program scales it and draws it through ximagesink.
#include "PictureSinks.h"

#include <gst/video/videooverlay.h>

#include <memory>
#include <optional>
#include <string>

#include "StretchSink.h"
#include "SysUtils.h"
#include "gst/PictureSink.h"
#include "x11/Connection.h"

namespace x11 {
namespace {

using moviegst::CapsPtr;
using moviegst::ElementPtr;
using moviegst::PictureSink;
using moviegst::RequireElement;

CapsPtr DisplayCaps(const std::optional<PictureRect>& rect)
{
    if (!rect || rect->width <= 0 || rect->height <= 0)
        return CapsPtr(gst_caps_new_any());
    // Exactly the rectangle, square display pixels: with add-borders off, videoscale stretches
    // instead of letterboxing.
    return CapsPtr(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, rect->width, "height", G_TYPE_INT,
                                       rect->height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
}

// The decoder's I420 goes to the stretching sink as it is (the converter in front passes it
// through) and is turned into the server's pixels on the way into its memory.
PictureSink Stretching(ElementPtr sink)
{
    ElementPtr bin(gst_bin_new("video-out"));
    gst_object_ref_sink(bin.get());
    ElementPtr convert = RequireElement("videoconvert");
    gst_bin_add_many(GST_BIN(bin.get()), convert.get(), sink.get(), nullptr);
    if (!gst_element_link(convert.get(), sink.get()))
        throw EMCIDeviceError("The video output could not be set up.");
    moviegst::PadPtr target(gst_element_get_static_pad(convert.get(), "sink"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", target.get()));
    return {std::move(bin), sink.get(), {}};
}

// Without the server's help: convert to RGB at the movie's size, then scale here (scaling before
// converting would touch every screen pixel twice) into the rectangle's size for ximagesink.
PictureSink Scaling(const std::optional<PictureRect>& rect, const std::string& displayName)
{
    ElementPtr bin(gst_bin_new("video-out"));
    gst_object_ref_sink(bin.get());
    ElementPtr convert = RequireElement("videoconvert");
    ElementPtr scale = RequireElement("videoscale");
    std::shared_ptr<GstElement> filter = RequireElement("capsfilter");
    ElementPtr sink = RequireElement("ximagesink");

    g_object_set(scale.get(), "add-borders", FALSE, nullptr);
    g_object_set(filter.get(), "caps", DisplayCaps(rect).get(), nullptr);
    // Our window belongs to the program: the sink must not select input on it (a button press can
    // be selected by one client only, and keys would be taken away) nor run an event thread; the
    // control's repaint hook redraws instead.
    g_object_set(sink.get(), "pixel-aspect-ratio", "1/1", "handle-events", FALSE, "handle-expose", FALSE, nullptr);
    if (!displayName.empty())
        g_object_set(sink.get(), "display", displayName.c_str(), nullptr);

    gst_bin_add_many(GST_BIN(bin.get()), convert.get(), scale.get(), filter.get(), sink.get(), nullptr);
    if (!gst_element_link_many(convert.get(), scale.get(), filter.get(), sink.get(), nullptr))
        throw EMCIDeviceError("The video output could not be set up.");
    moviegst::PadPtr target(gst_element_get_static_pad(convert.get(), "sink"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", target.get()));

    // The scaled size is the rectangle's: a new one needs the frame on show made again.
    auto placed = [filter](const PictureRect& to) {
        CapsPtr wanted = DisplayCaps(to);
        GstCaps* raw = nullptr;
        g_object_get(filter.get(), "caps", &raw, nullptr);
        CapsPtr current(raw);
        const bool changed = !current || !gst_caps_is_equal(current.get(), wanted.get());
        if (changed)
            g_object_set(filter.get(), "caps", wanted.get(), nullptr);
        return changed;
    };
    GstElement* shows = sink.get();
    return {std::move(bin), shows, placed};
}

PictureSink Make(std::uintptr_t, const std::optional<PictureRect>& rect)
{
    const std::string displayName = X().Name();
    // The X server stretches the picture when it can: only the movie's own pixels cross to it, and
    // on a desktop the stretch runs on the graphics card. Opening the sink now tells.
    ElementPtr sink = MakeStretchSink(displayName);
    if (gst_element_set_state(sink.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink.get(), GST_STATE_NULL);
        return Scaling(rect, displayName);
    }
    return Stretching(std::move(sink));
}

} // namespace

void ProvidePictureSinks()
{
    moviegst::SetPictureSinkMaker(Make);
}

} // namespace x11
