// Owning handles for the GStreamer and GLib objects the media player keeps or passes around.
#pragma once

#include <gst/gst.h>

#include <memory>

namespace moviegst {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const noexcept { gst_message_unref(message); }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const noexcept { gst_caps_unref(caps); }
};
struct SampleUnref {
    void operator()(GstSample* sample) const noexcept { gst_sample_unref(sample); }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

template <class T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using BusPtr = ObjectPtr<GstBus>;
using PadPtr = ObjectPtr<GstPad>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;

// A new element that we own outright: the floating reference is sunk, so adding it to a bin later
// gives the bin a reference of its own instead of stealing ours.
inline ElementPtr MakeElement(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element)
        gst_object_ref_sink(element);
    return ElementPtr(element);
}

// A second reference to an element we already hold, for a container or callback that outlives the
// scope it was made in.
inline std::shared_ptr<GstElement> ShareElement(GstElement* element)
{
    return std::shared_ptr<GstElement>(GST_ELEMENT(gst_object_ref(element)), ObjectUnref{});
}

} // namespace moviegst
