/*
 * Shows movie pictures on a Wayland subsurface laid over a window, through memory shared with the
 * compositor. GStreamer calls the sink's class and interface functions, which pass through Of to
 * the Presenter inside the element. The overlay interface brings the window and the rectangle,
 * set_info the format, and show_frame the pictures. Each picture is converted or copied into a
 * buffer the compositor has released, then attached and committed. Until a window has been given
 * there is no surface, and pictures are dropped without an error.
 */
#include "ShmSink.h"

#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "ScaleChoice.h"
#include "gst/MovieColours.h"
#include "gst/ScaleYuv.h"
#include "wayland/Buffer.h"
#include "wayland/Client.h"
#include "wayland/Surfaces.h"

namespace wayland {
namespace {

// In logical units and relative to the window handed over, not to its top-level surface;
// ApplyPlace adds the difference.
struct Place {
    int x = 0, y = 0, width = 0, height = 0;
};

// In buffer pixels, unlike Place: a place of 800x600 on an output of scale 2 needs a buffer of
// 1600x1200.
struct Size {
    int width = 0, height = 0;
};

// Owns the sink's surface and pictures. Requests come from the program's thread (window, place)
// and from the streaming thread (pictures); the buffers' releases are served on a queue of the
// sink's own, by the streaming thread, while the program's loop reads the connection.
class Presenter {
public:
    ~Presenter() { Close(); }

    // Builds the surface anew when the window or the top surface under it has changed. The same
    // pair again does nothing, so a repeated handle does not make the picture flicker.
    void SetWindow(HWND window)
    {
        std::lock_guard lock(mutex_);
        Client& client = Client::Get();
        TPoint offset;
        wl_surface* parent = TopSurfaceOf(window, offset);
        if (parent == parent_ && window == window_)
            return;
        Drop();
        parent_ = parent;
        window_ = window;
        // Read once for each window, so the choice cannot change between two pictures on the same
        // surface.
        programScales_ = ProgramScales();
        if (!parent_ || !client.IsOpen())
            return;
        queue_.reset(wl_display_create_queue(client.Display()));
        surface_.reset(wl_compositor_create_surface(client.Compositor()));
        subsurface_.reset(wl_subcompositor_get_subsurface(client.Subcompositor(), surface_.get(), parent_));
        // A synchronised subsurface would hold back each picture until the parent is next
        // committed; desynchronised, Show's own commit is enough.
        wl_subsurface_set_desync(subsurface_.get());
        if (client.Viewporter())
            viewport_.reset(wp_viewporter_get_viewport(client.Viewporter(), surface_.get()));
        PassInputThrough(surface_.get());
        // The rectangle may have been given before the window, when there was no surface to put it
        // on.
        ApplyPlace();
    }

    void SetPlace(const Place& place)
    {
        std::lock_guard lock(mutex_);
        place_ = place;
        ApplyPlace();
    }

    void SetInfo(const GstVideoInfo& info)
    {
        std::lock_guard lock(mutex_);
        info_ = info;
    }

    // False means the stream must end: the connection is lost or the picture cannot be read. A
    // dropped picture still counts as success.
    bool Show(GstBuffer* picture)
    {
        std::lock_guard lock(mutex_);
        Client& client = Client::Get();
        // With no surface this is true, and the picture is quietly dropped; with a surface on a
        // lost connection it is false.
        if (!surface_ || client.Lost())
            return !surface_;
        // Has to come before FreeBuffer: releases already read from the connection wait in this
        // queue, and a buffer stays busy until its release is served. It does not wait for new
        // events.
        wl_display_dispatch_queue_pending(client.Display(), queue_.get());
        const bool yuv = GST_VIDEO_INFO_FORMAT(&info_) == GST_VIDEO_FORMAT_I420;
        const bool panelSized = yuv && programScales_ && place_.width > 0 && place_.height > 0;
        const int scale = panelSized ? std::max(1, MainScale()) : 1;
        const Size size = panelSized ? Size{place_.width * scale, place_.height * scale}
                                     : Size{GST_VIDEO_INFO_WIDTH(&info_), GST_VIDEO_INFO_HEIGHT(&info_)};
        Buffer* free = FreeBuffer(size);
        // The compositor still has every picture: this one is dropped, the next will find one.
        if (!free)
            return true;
        // A failed map leaves the buffer idle, so it can be used for a later picture.
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info_, picture, GST_MAP_READ))
            return false;
        if (yuv)
            Convert(frame, *free);
        else
            Copy(frame, *free);
        gst_video_frame_unmap(&frame);
        // Where the program scales, the picture is the panel's in the output's own pixels and the
        // compositor only copies it; else it stretches the movie's. The viewport's destination,
        // where there is one, is the panel's logical size either way.
        wl_surface_set_buffer_scale(surface_.get(), scale);
        wl_surface_attach(surface_.get(), free->Get(), 0, 0);
        // Keeps FreeBuffer from handing these pixels out for writing while the compositor may read
        // them.
        free->SetBusy();
        wl_surface_damage_buffer(surface_.get(), 0, 0, free->Width(), free->Height());
        wl_surface_commit(surface_.get());
        client.Flush();
        return true;
    }

    void Close()
    {
        std::lock_guard lock(mutex_);
        Drop();
        parent_ = nullptr;
    }

private:
    // I420 converted and scaled in one pass straight into the compositor's memory.
    void Convert(const GstVideoFrame& frame, Buffer& to)
    {
        const int width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
        // The scaler depends on both sizes, so it is kept from picture to picture and made again
        // only when one of them changes.
        if (!scaler_ || scaler_->FromWidth() != width || scaler_->FromHeight() != height ||
            scaler_->ToWidth() != to.Width() || scaler_->ToHeight() != to.Height())
            scaler_.emplace(width, height, to.Width(), to.Height());
        auto plane = [&](int i) { return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i)); };
        const moviegst::YuvPlanes planes{plane(0),
                                         plane(1),
                                         plane(2),
                                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2)};
        scaler_->Scale(planes, reinterpret_cast<std::uint8_t*>(to.Pixels()), to.Stride(),
                       moviegst::MatrixOf(GST_VIDEO_INFO_COLORIMETRY(&info_)));
    }

    // The converter's BGRx, at the movie's size.
    static void Copy(const GstVideoFrame& frame, Buffer& to)
    {
        const auto* from = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        auto* pixels = reinterpret_cast<std::uint8_t*>(to.Pixels());
        // Row by row, because the two strides may differ. The buffer's stride is the length
        // copied, so a row of the frame must be at least that long.
        for (int y = 0; y < to.Height(); ++y)
            std::memcpy(pixels + y * to.Stride(), from + y * stride, static_cast<std::size_t>(to.Stride()));
    }

    Buffer* FreeBuffer(const Size& size)
    {
        const int width = size.width, height = size.height;
        // Idle buffers of another size go; busy ones stay, as the compositor may still read them,
        // and count towards the limit. With two old ones busy after a resize, just one new buffer
        // can be made until a release arrives. Whatever is idle after this has the right size.
        std::erase_if(buffers_,
                      [&](const auto& b) { return !b->Busy() && (b->Width() != width || b->Height() != height); });
        for (auto& buffer : buffers_)
            if (!buffer->Busy())
                return buffer.get();
        // One on show, one the compositor may still read, one being written.
        constexpr std::size_t kBuffers = 3;
        if (buffers_.size() >= kBuffers)
            return nullptr;
        auto made = Buffer::Make(Client::Get().Shm(), width, height, queue_.get());
        if (!made)
            return nullptr;
        buffers_.push_back(std::move(made));
        return buffers_.back().get();
    }

    void ApplyPlace()
    {
        if (!surface_)
            return;
        // The control may have moved in its window since the place was given.
        TPoint offset;
        TopSurfaceOf(window_, offset);
        wl_subsurface_set_position(subsurface_.get(), offset.x + place_.x, offset.y + place_.y);
        // The protocol refuses an empty destination, so an empty rectangle leaves the last one in
        // force.
        if (viewport_ && place_.width > 0 && place_.height > 0)
            wp_viewport_set_destination(viewport_.get(), place_.width, place_.height);
        wl_surface_commit(surface_.get());
        // The position is the parent's state.
        wl_surface_commit(parent_);
        Client::Get().Flush();
    }

    void Drop()
    {
        // No request can be sent any more, so the handles are let go without destroying what they
        // name.
        if (!Client::Get().IsOpen()) {
            // Gone with the connection.
            (void)viewport_.release(), (void)subsurface_.release(), (void)surface_.release();
            (void)queue_.release();
            for (auto& buffer : buffers_)
                buffer->Abandon();
            buffers_.clear();
            return;
        }
        // The viewport and subsurface are extensions of the surface and go before it. The queue
        // goes last, since the buffers were made on it.
        viewport_.reset();
        subsurface_.reset();
        surface_.reset();
        buffers_.clear();
        scaler_.reset();
        queue_.reset();
        if (Client::Get().IsOpen())
            Client::Get().Flush();
    }

    // Taken by the public methods; the private ones expect it held and must not lock it again.
    std::mutex mutex_;
    HWND window_ = 0;
    // Borrowed from the window. Close clears it so that the same window given again builds a new
    // surface.
    wl_surface* parent_ = nullptr;
    Proxy<wl_event_queue> queue_;
    Proxy<wl_surface> surface_;
    Proxy<wl_subsurface> subsurface_;
    Proxy<wp_viewport> viewport_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    bool programScales_ = false;
    std::optional<moviegst::YuvScaler> scaler_;
    GstVideoInfo info_{};
    Place place_;
};

} // namespace

// The parent must stay the first member, since GObject casts the same pointer to either type.
struct MsShmSink {
    GstVideoSink parent;
    Presenter presenter;
};
struct MsShmSinkClass {
    GstVideoSinkClass parentClass;
};

namespace {

void ms_shm_sink_overlay_init(GstVideoOverlayInterface* iface);

G_DEFINE_TYPE_WITH_CODE(MsShmSink, ms_shm_sink, GST_TYPE_VIDEO_SINK,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_OVERLAY, ms_shm_sink_overlay_init))

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { I420, BGRx }, width = (int) [ 1, 32767 ], "
                    "height = (int) [ 1, 32767 ], framerate = (fraction) [ 0, MAX ]"));

Presenter& Of(gpointer sink)
{
    return reinterpret_cast<MsShmSink*>(sink)->presenter;
}

// GObject allocates the instance without running C++ constructors, so the presenter is constructed
// in place here and destroyed by hand in Finalize.
void ms_shm_sink_init(MsShmSink* sink)
{
    new (&sink->presenter) Presenter();
}

void Finalize(GObject* object)
{
    Of(object).~Presenter();
    // Last, because the parent's finalize leads to the instance's memory being freed.
    G_OBJECT_CLASS(ms_shm_sink_parent_class)->finalize(object);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition)
{
    const GstStateChangeReturn result = GST_ELEMENT_CLASS(ms_shm_sink_parent_class)->change_state(element, transition);
    // The last picture stays up through PAUSED and READY. After NULL the window must be given
    // again before pictures appear.
    if (transition == GST_STATE_CHANGE_READY_TO_NULL)
        Of(element).Close();
    return result;
}

gboolean SetInfo(GstVideoSink* sink, GstCaps*, const GstVideoInfo* info)
{
    Of(sink).SetInfo(*info);
    return TRUE;
}

GstFlowReturn ShowFrame(GstVideoSink* sink, GstBuffer* buffer)
{
    if (Of(sink).Show(buffer))
        return GST_FLOW_OK;
    // Posts the error on the pipeline's bus, while the flow error stops the streaming.
    GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("The picture could not be shown on the display."), (nullptr));
    return GST_FLOW_ERROR;
}

void ms_shm_sink_class_init(MsShmSinkClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = ChangeState;
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_set_static_metadata(element, "Wayland shared-memory video sink", "Sink/Video",
                                          "Shows each picture exactly over the window", "moviesaver");
    GST_VIDEO_SINK_CLASS(klass)->set_info = SetInfo;
    GST_VIDEO_SINK_CLASS(klass)->show_frame = ShowFrame;
}

void ms_shm_sink_overlay_init(GstVideoOverlayInterface* iface)
{
    iface->set_window_handle = [](GstVideoOverlay* overlay, guintptr handle) { Of(overlay).SetWindow(HWND(handle)); };
    iface->expose = [](GstVideoOverlay*) {}; // the compositor keeps the picture on show
    iface->handle_events = [](GstVideoOverlay*, gboolean) {};
    iface->set_render_rectangle = [](GstVideoOverlay* overlay, gint x, gint y, gint width, gint height) {
        Of(overlay).SetPlace({x, y, width, height});
    };
}

} // namespace

moviegst::ElementPtr MakeShmSink()
{
    auto* sink = static_cast<GstElement*>(g_object_new(ms_shm_sink_get_type(), "name", "shmsink", nullptr));
    // A new element's reference is floating; sinking it makes it the caller's own, and a bin that
    // takes the element adds another.
    gst_object_ref_sink(sink);
    return moviegst::ElementPtr(sink);
}

} // namespace wayland
