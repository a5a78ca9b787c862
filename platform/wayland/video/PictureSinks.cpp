#include "PictureSinks.h"

#include "ShmSink.h"
#include "SysUtils.h"
#include "gst/PictureSink.h"

namespace wayland {
namespace {

// The decoder's I420 goes to the sink as it is (the converter in front passes it through) and is
// turned into the compositor's pixels on the way into its memory.
moviegst::PictureSink Make(std::uintptr_t, const std::optional<PictureRect>&)
{
    moviegst::ElementPtr bin(gst_bin_new("video-out"));
    gst_object_ref_sink(bin.get());
    moviegst::ElementPtr convert = moviegst::RequireElement("videoconvert");
    moviegst::ElementPtr sink = MakeShmSink();
    gst_bin_add_many(GST_BIN(bin.get()), convert.get(), sink.get(), nullptr);
    if (!gst_element_link(convert.get(), sink.get()))
        throw EMCIDeviceError("The video output could not be set up.");
    moviegst::PadPtr target(gst_element_get_static_pad(convert.get(), "sink"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", target.get()));
    GstElement* shows = sink.get();
    return {std::move(bin), shows, {}};
}

} // namespace

void ProvidePictureSinks()
{
    moviegst::SetPictureSinkMaker(Make);
}

} // namespace wayland
