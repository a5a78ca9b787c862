// See MovieColours.h: the caps that come down to the pad are given the colours the stream leaves out.
#include "MovieColours.h"

#include <gst/video/video.h>

#include "GstHandles.h"

namespace moviegst {
namespace {

// The caps with the matrix and range named, or null where they already name both.
GstCaps* Named(GstCaps* caps)
{
    if (gst_caps_is_empty(caps) || !gst_caps_is_fixed(caps))
        return nullptr;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (!gst_structure_has_name(s, "video/x-raw"))
        return nullptr;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps) || !GST_VIDEO_INFO_IS_YUV(&info))
        return nullptr;
    // What the stream itself says: the info fills in what it leaves out by the picture's size.
    GstVideoColorimetry named{};
    const gchar* text = gst_structure_get_string(s, "colorimetry");
    if (text && !gst_video_colorimetry_from_string(&named, text))
        named = {};
    if (named.matrix != GST_VIDEO_COLOR_MATRIX_UNKNOWN && named.range != GST_VIDEO_COLOR_RANGE_UNKNOWN)
        return nullptr;
    if (named.matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN)
        named.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    if (named.range == GST_VIDEO_COLOR_RANGE_UNKNOWN)
        named.range = GST_VIDEO_COLOR_RANGE_16_235;
    const CharPtr colours(gst_video_colorimetry_to_string(&named));
    if (!colours)
        return nullptr;
    GstCaps* withColours = gst_caps_copy(caps);
    gst_caps_set_simple(withColours, "colorimetry", G_TYPE_STRING, colours.get(), nullptr);
    return withColours;
}

GstPadProbeReturn OnCaps(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (GstCaps* named = Named(caps)) {
        GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(named);
        gst_caps_unref(named);
        gst_event_unref(event);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void ReadUnnamedColoursAsBt601(GstPad* pad)
{
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnCaps, nullptr, nullptr);
}

YuvMatrix MatrixOf(const GstVideoColorimetry& colour)
{
    gdouble kr = 0.299, kb = 0.114;
    gst_video_color_matrix_get_Kr_Kb(colour.matrix, &kr, &kb);
    return YuvMatrix::From(kr, kb, colour.range == GST_VIDEO_COLOR_RANGE_0_255);
}

} // namespace moviegst
