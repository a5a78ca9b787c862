#include <gtest/gtest.h>

#include <gst/gst.h>

#include <string>

#include "CaseName.h"
#include "gst/GstHandles.h"
#include "gst/MovieColours.h"

using namespace moviegst;

namespace {

struct ColoursCase {
    const char* name;
    std::string caps; // what the decoder says
    const char* read; // the colorimetry the pictures reach the pad with
};

class MovieColoursTest : public ::testing::TestWithParam<ColoursCase> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

gboolean TakeEvent(GstPad*, GstObject*, GstEvent* event)
{
    gst_event_unref(event);
    return TRUE;
}

// The caps a pad behind the probe holds once the caps have come down to it.
std::string ReadAs(const std::string& decoded)
{
    PadPtr source(gst_pad_new("src", GST_PAD_SRC));
    PadPtr sink(gst_pad_new("sink", GST_PAD_SINK));
    gst_pad_set_event_function(sink.get(), TakeEvent);
    ReadUnnamedColoursAsBt601(sink.get());
    gst_pad_set_active(source.get(), TRUE);
    gst_pad_set_active(sink.get(), TRUE);
    EXPECT_EQ(gst_pad_link(source.get(), sink.get()), GST_PAD_LINK_OK);
    gst_pad_push_event(source.get(), gst_event_new_stream_start("colours"));
    const CapsPtr caps(gst_caps_from_string(decoded.c_str()));
    gst_pad_push_event(source.get(), gst_event_new_caps(caps.get()));
    const CapsPtr held(gst_pad_get_current_caps(sink.get()));
    if (!held)
        return "no caps";
    const gchar* colours = gst_structure_get_string(gst_caps_get_structure(held.get(), 0), "colorimetry");
    gst_pad_set_active(source.get(), FALSE);
    gst_pad_set_active(sink.get(), FALSE);
    return colours ? colours : "none";
}

TEST_P(MovieColoursTest, ReadsWhatTheStreamLeavesOutAsBt601)
{
    EXPECT_EQ(ReadAs(GetParam().caps), GetParam().read);
}

const std::string k720p = "video/x-raw, format=I420, width=1280, height=720, framerate=30/1";

INSTANTIATE_TEST_SUITE_P(
    Streams, MovieColoursTest,
    ::testing::Values(
        // mpeg2dec's caps for an MPEG-1 stream: the range named, no matrix.
        ColoursCase{"MPEG-1 at 720p", k720p + ", colorimetry=(string)2:0:0:0", "2:4:0:0"},
        ColoursCase{"MPEG-1 at the Video-CD size",
                    "video/x-raw, format=I420, width=352, height=288, framerate=25/1, colorimetry=(string)2:0:0:0",
                    "2:4:0:0"},
        ColoursCase{"no colours named", k720p, "2:4:0:0"},
        // A stream that names its matrix (an MPEG-2 one may) keeps it.
        ColoursCase{"BT.709 named", k720p + ", colorimetry=(string)bt709", "bt709"},
        ColoursCase{"full range named", k720p + ", colorimetry=(string)1:0:0:0", "1:4:0:0"},
        ColoursCase{"RGB pictures", "video/x-raw, format=BGRx, width=1280, height=720, framerate=30/1", "none"}),
    [](const auto& info) { return CaseName(info.param.name); });

} // namespace
