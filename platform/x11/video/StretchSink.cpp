// The stretching sink: the GStreamer element that shows each picture stretched over the panel, by
// the X server (the picture's way to it is XImageUpload.cpp) or, where the server draws in
// software, by the program into a panel-sized image the server only copies (PanelImage.cpp).
#include "StretchSink.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "PanelImage.h"
#include "ScaleChoice.h"
#include "XImageUpload.h"
#include "gst/MovieColours.h"
#include "gst/ScaleYuv.h"

namespace x11 {
namespace {

struct DisplayClose {
    void operator()(Display* dpy) const noexcept { XCloseDisplay(dpy); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct BufferUnref {
    void operator()(GstBuffer* buffer) const noexcept { gst_buffer_unref(buffer); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

using moviegst::MatrixOf;

// The sink's state. The streaming thread shows pictures; the program's thread hands over the
// window and the rectangle and asks for redraws: one lock around the connection serves both.
class Stretcher {
public:
    void SetDisplayName(const std::string& name) { name_ = name; }

    // Opening the device: a connection of our own, as the sink draws from its own thread.
    std::string Open()
    {
        std::lock_guard lock(mutex_);
        dpy_.reset(XOpenDisplay(name_.empty() ? nullptr : name_.c_str()));
        if (!dpy_)
            return "Could not open display " + name_ + ".";
        int event = 0, error = 0;
        if (!XRenderQueryExtension(dpy_.get(), &event, &error))
            return "The display cannot stretch pictures (no RENDER extension).";
        format_ = ImageByteOrder(dpy_.get()) == LSBFirst ? "BGRx" : "xRGB";
        scalesHere_ = ConvertsI420() && ProgramScales(dpy_.get());
        return {};
    }

    void Close()
    {
        std::lock_guard lock(mutex_);
        upload_.reset();
        FreeTarget();
        scaler_.reset();
        last_.reset();
        dpy_.reset();
        shown_ = false;
    }

    GstCaps* Caps(GstCaps* templ) const
    {
        if (!format_)
            return gst_caps_ref(templ);
        GstCaps* caps = gst_caps_copy(templ);
        // The decoder's own I420 first, where the sink converts it into the server's pixels itself.
        GValue formats = G_VALUE_INIT, format = G_VALUE_INIT;
        gst_value_list_init(&formats, 2);
        g_value_init(&format, G_TYPE_STRING);
        if (ConvertsI420()) {
            g_value_set_static_string(&format, "I420");
            gst_value_list_append_value(&formats, &format);
        }
        g_value_set_static_string(&format, format_);
        gst_value_list_append_value(&formats, &format);
        gst_caps_set_value(caps, "format", &formats);
        g_value_unset(&format);
        g_value_unset(&formats);
        return caps;
    }

    // The converter writes BGRx, the pixels of a server with the low byte first.
    bool ConvertsI420() const { return format_ && std::string_view(format_) == "BGRx"; }

    void SetInfo(const GstVideoInfo& info)
    {
        std::lock_guard lock(mutex_);
        info_ = info;
    }

    GstFlowReturn Show(GstBuffer* buffer)
    {
        std::lock_guard lock(mutex_);
        if (!dpy_)
            return GST_FLOW_ERROR;
        if (scalesHere_ && GST_VIDEO_INFO_FORMAT(&info_) == GST_VIDEO_FORMAT_I420) {
            last_.reset(gst_buffer_ref(buffer));
            lastInfo_ = info_;
            shown_ = true;
            DrawScaled(true);
            if (scalesHere_)
                return GST_FLOW_OK;
            // The server stretches from here on, this picture too.
        }
        const int width = GST_VIDEO_INFO_WIDTH(&info_);
        const int height = GST_VIDEO_INFO_HEIGHT(&info_);
        if (!upload_ || upload_->Width() != width || upload_->Height() != height) {
            upload_.reset();
            upload_ = Upload::Make(dpy_.get(), width, height);
            stretched_ = {};
            if (!upload_)
                return GST_FLOW_ERROR;
        }
        const Segment* segment = GST_VIDEO_INFO_FORMAT(&info_) == GST_VIDEO_FORMAT_I420 ? nullptr : SegmentOf(buffer);
        const bool inPlace = segment && upload_->PutShared(*segment, GST_VIDEO_INFO_PLANE_STRIDE(&info_, 0));
        if (!inPlace) {
            GstVideoFrame frame;
            if (!gst_video_frame_map(&frame, &info_, buffer, GST_MAP_READ))
                return GST_FLOW_ERROR;
            upload_->Put(frame);
            gst_video_frame_unmap(&frame);
        }
        shown_ = true;
        Draw();
        // A buffer read where it lies goes back to the converter once the server has read it.
        if (inPlace)
            XSync(dpy_.get(), False);
        return GST_FLOW_OK;
    }

    void SetWindow(Window window)
    {
        std::lock_guard lock(mutex_);
        if (window == window_)
            return;
        FreeTarget();
        window_ = window;
    }

    void SetRect(const Rect& rect)
    {
        std::lock_guard lock(mutex_);
        rect_ = rect;
    }

    // The window was repainted (or resized): draw the last picture again.
    void Redraw()
    {
        std::lock_guard lock(mutex_);
        windowSize_ = {};
        if (last_)
            DrawScaled(false);
        else
            Draw();
    }

private:
    void FreeTarget()
    {
        if (target_ && dpy_)
            XRenderFreePicture(dpy_.get(), target_);
        target_ = 0;
        panel_.reset();
        if (gc_ && dpy_)
            XFreeGC(dpy_.get(), gc_);
        gc_ = nullptr;
        windowSize_ = {};
    }

    // The last picture scaled here into the panel's image (again only when `fresh` or the panel's
    // size changed) and copied into the window. Where the window's pixels are not the image's or
    // the server cannot share the image, it turns the scaling here off for the server's stretch.
    bool DrawScaled(bool fresh)
    {
        if (!dpy_ || !window_ || !last_)
            return false;
        if (!gc_) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(dpy_.get(), window_, &attributes))
                return false;
            if (attributes.depth != 24 || attributes.visual->red_mask != 0xFF0000 ||
                attributes.visual->blue_mask != 0xFF)
                return ScaleOnServer();
            gc_ = XCreateGC(dpy_.get(), window_, 0, nullptr);
            windowSize_ = {0, 0, attributes.width, attributes.height};
        }
        const Rect to = Destination();
        if (to.width <= 0 || to.height <= 0)
            return false;
        if (!panel_ || panel_->Width() != to.width || panel_->Height() != to.height) {
            panel_.reset();
            panel_ = PanelImage::Make(dpy_.get(), to.width, to.height);
            if (!panel_)
                return ScaleOnServer();
            fresh = true;
        }
        if (fresh) {
            // The server may still be reading the last picture out of the image.
            panel_->AwaitRead();
            if (!Scale())
                return false;
        }
        panel_->Put(window_, gc_, to.x, to.y);
        return true;
    }

    bool Scale()
    {
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &lastInfo_, last_.get(), GST_MAP_READ))
            return false;
        const int width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
        if (!scaler_ || scaler_->FromWidth() != width || scaler_->FromHeight() != height ||
            scaler_->ToWidth() != panel_->Width() || scaler_->ToHeight() != panel_->Height())
            scaler_.emplace(width, height, panel_->Width(), panel_->Height());
        auto plane = [&](int i) { return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i)); };
        const moviegst::YuvPlanes planes{plane(0),
                                         plane(1),
                                         plane(2),
                                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2)};
        scaler_->Scale(planes, panel_->Pixels(), panel_->Stride(), MatrixOf(GST_VIDEO_INFO_COLORIMETRY(&lastInfo_)));
        gst_video_frame_unmap(&frame);
        return true;
    }

    bool ScaleOnServer()
    {
        scalesHere_ = false;
        last_.reset();
        panel_.reset();
        scaler_.reset();
        return false;
    }

    // Where the picture goes: the rectangle handed over, else the whole window.
    Rect Destination()
    {
        if (rect_.width > 0 && rect_.height > 0)
            return rect_;
        if (windowSize_.width <= 0) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(dpy_.get(), window_, &attributes))
                windowSize_ = {0, 0, attributes.width, attributes.height};
        }
        return windowSize_;
    }

    void Draw()
    {
        if (!dpy_ || !window_ || !upload_ || !shown_)
            return;
        if (!target_) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(dpy_.get(), window_, &attributes))
                return;
            XRenderPictFormat* format = XRenderFindVisualFormat(dpy_.get(), attributes.visual);
            if (!format)
                return;
            target_ = XRenderCreatePicture(dpy_.get(), window_, format, 0, nullptr);
            windowSize_ = {0, 0, attributes.width, attributes.height};
        }
        const Rect to = Destination();
        if (to.width <= 0 || to.height <= 0)
            return;
        if (!(stretched_ == to)) {
            // From the window's pixels to the picture's: the server samples each window pixel's
            // centre in the picture.
            XTransform transform{};
            transform.matrix[0][0] = XDoubleToFixed(double(upload_->Width()) / to.width);
            transform.matrix[1][1] = XDoubleToFixed(double(upload_->Height()) / to.height);
            transform.matrix[2][2] = XDoubleToFixed(1.0);
            XRenderSetPictureTransform(dpy_.get(), upload_->Source(), &transform);
            stretched_ = to;
        }
        XRenderComposite(dpy_.get(), PictOpSrc, upload_->Source(), None, target_, 0, 0, 0, 0, to.x, to.y,
                         unsigned(to.width), unsigned(to.height));
        XFlush(dpy_.get());
    }

    std::mutex mutex_;
    std::string name_;
    DisplayPtr dpy_;
    const char* format_ = nullptr;
    GstVideoInfo info_{};
    std::unique_ptr<Upload> upload_;
    bool scalesHere_ = false; // into panel_, with scaler_, from last_
    std::unique_ptr<PanelImage> panel_;
    std::optional<moviegst::YuvScaler> scaler_;
    BufferPtr last_;
    GstVideoInfo lastInfo_{};
    GC gc_ = nullptr;
    bool shown_ = false;
    Window window_ = 0;
    Picture target_ = 0;
    Rect rect_;
    Rect windowSize_;
    Rect stretched_;
};

} // namespace

// The element. GLib allocates and zeroes the instance; the C++ state is built in it on init and
// destroyed on finalize.
struct MsStretchSink {
    GstVideoSink parent;
    Stretcher stretcher;
};
struct MsStretchSinkClass {
    GstVideoSinkClass parentClass;
};

namespace {

void ms_stretch_sink_overlay_init(GstVideoOverlayInterface* iface);

#define MS_STRETCH_SINK(object) reinterpret_cast<MsStretchSink*>(object)

G_DEFINE_TYPE_WITH_CODE(MsStretchSink, ms_stretch_sink, GST_TYPE_VIDEO_SINK,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_OVERLAY, ms_stretch_sink_overlay_init))

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { I420, BGRx, xRGB }, width = (int) [ 1, 32767 ], "
                    "height = (int) [ 1, 32767 ], framerate = (fraction) [ 0, MAX ]"));

Stretcher& Of(gpointer sink)
{
    return MS_STRETCH_SINK(sink)->stretcher;
}

void ms_stretch_sink_init(MsStretchSink* sink)
{
    new (&sink->stretcher) Stretcher();
}

void Finalize(GObject* object)
{
    Of(object).~Stretcher();
    G_OBJECT_CLASS(ms_stretch_sink_parent_class)->finalize(object);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition)
{
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        if (const std::string failure = Of(element).Open(); !failure.empty()) {
            Of(element).Close();
            GST_ELEMENT_ERROR(element, RESOURCE, OPEN_WRITE, ("%s", failure.c_str()), (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
    }
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(ms_stretch_sink_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL)
        Of(element).Close();
    return result;
}

GstCaps* GetCaps(GstBaseSink* sink, GstCaps* filter)
{
    GstCaps* templ = gst_pad_get_pad_template_caps(GST_BASE_SINK_PAD(sink));
    GstCaps* caps = Of(sink).Caps(templ);
    gst_caps_unref(templ);
    if (!filter)
        return caps;
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return both;
}

// The converter writes each picture into shared memory the server reads from: no copy here. The
// decoder's I420 pictures are converted into the server's memory as they are shown, so the decoder
// keeps its own pool.
gboolean ProposeAllocation(GstBaseSink*, GstQuery* query)
{
    GstCaps* caps = nullptr;
    gboolean needPool = FALSE;
    gst_query_parse_allocation(query, &caps, &needPool);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps))
        return FALSE;
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420) {
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
        return TRUE;
    }
    // Two: one on show, one being written.
    constexpr guint kBuffers = 2;
    GstBufferPool* pool = nullptr;
    if (needPool) {
        pool = MakeSharedPool();
        GstStructure* config = gst_buffer_pool_get_config(pool);
        gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&info)), kBuffers, 0);
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
        if (!gst_buffer_pool_set_config(pool, config)) {
            gst_object_unref(pool);
            return FALSE;
        }
    }
    gst_query_add_allocation_pool(query, pool, guint(GST_VIDEO_INFO_SIZE(&info)), kBuffers, 0);
    if (pool)
        gst_object_unref(pool);
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return TRUE;
}

gboolean SetInfo(GstVideoSink* sink, GstCaps*, const GstVideoInfo* info)
{
    Of(sink).SetInfo(*info);
    return TRUE;
}

GstFlowReturn ShowFrame(GstVideoSink* sink, GstBuffer* buffer)
{
    const GstFlowReturn result = Of(sink).Show(buffer);
    if (result == GST_FLOW_ERROR)
        GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("The picture could not be shown on the display."), (nullptr));
    return result;
}

void ms_stretch_sink_class_init(MsStretchSinkClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = ChangeState;
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_set_static_metadata(element, "Stretching video sink", "Sink/Video",
                                          "Has the X server stretch each picture over the window", "moviesaver");
    GST_BASE_SINK_CLASS(klass)->get_caps = GetCaps;
    GST_BASE_SINK_CLASS(klass)->propose_allocation = ProposeAllocation;
    GST_VIDEO_SINK_CLASS(klass)->set_info = SetInfo;
    GST_VIDEO_SINK_CLASS(klass)->show_frame = ShowFrame;
}

void ms_stretch_sink_overlay_init(GstVideoOverlayInterface* iface)
{
    iface->set_window_handle = [](GstVideoOverlay* overlay, guintptr handle) { Of(overlay).SetWindow(Window(handle)); };
    iface->expose = [](GstVideoOverlay* overlay) { Of(overlay).Redraw(); };
    iface->handle_events = [](GstVideoOverlay*, gboolean) {}; // the window's input is the program's
    iface->set_render_rectangle = [](GstVideoOverlay* overlay, gint x, gint y, gint width, gint height) {
        Of(overlay).SetRect({x, y, width, height});
    };
}

} // namespace

ElementPtr MakeStretchSink(const std::string& display)
{
    auto* sink = static_cast<GstElement*>(g_object_new(ms_stretch_sink_get_type(), "name", "stretchsink", nullptr));
    gst_object_ref_sink(sink);
    Of(sink).SetDisplayName(display);
    return ElementPtr(sink);
}

} // namespace x11
