// The picture upload: how each picture reaches the server's pixmap (see XImageUpload.h).
#include "XImageUpload.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <gst/video/gstvideometa.h>
#include <gst/video/gstvideopool.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace x11 {
namespace {

// A pool's attachments of one server, a handful at a time; past this the old ones (a pool replaced
// after a change of size) are let go.
constexpr std::size_t kMostAttached = 16;

GQuark SegmentQuark()
{
    static const GQuark quark = g_quark_from_static_string("moviesaver-shm-segment");
    return quark;
}

void FreeSegment(gpointer data)
{
    auto* segment = static_cast<Segment*>(data);
    if (segment->id >= 0)
        shmdt(segment->address);
    else
        g_free(segment->address);
    delete segment;
}

// A segment of `size` bytes, or plain memory (id -1) when the system has none to give.
Segment* NewSegment(std::size_t size)
{
    static std::atomic<unsigned> serials{0};
    auto* segment = new Segment{};
    segment->size = size;
    segment->serial = ++serials;
    segment->id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment->id >= 0) {
        void* address = shmat(segment->id, nullptr, 0);
        shmctl(segment->id, IPC_RMID, nullptr);
        if (address != reinterpret_cast<void*>(-1)) {
            segment->address = static_cast<char*>(address);
            return segment;
        }
        segment->id = -1;
    }
    segment->address = static_cast<char*>(g_malloc(size));
    return segment;
}

} // namespace
} // namespace x11

// The pool: GstVideoBufferPool reads the caps and the options; only the memory is ours.
struct MsSharedPool {
    GstVideoBufferPool parent;
    GstVideoInfo info;
    gboolean videoMeta;
};
struct MsSharedPoolClass {
    GstVideoBufferPoolClass parentClass;
};

namespace x11 {
namespace {

G_DEFINE_TYPE(MsSharedPool, ms_shared_pool, GST_TYPE_VIDEO_BUFFER_POOL)

#define MS_SHARED_POOL(object) reinterpret_cast<MsSharedPool*>(object)

void ms_shared_pool_init(MsSharedPool*) {}

gboolean SetConfig(GstBufferPool* pool, GstStructure* config)
{
    GstCaps* caps = nullptr;
    if (!gst_buffer_pool_config_get_params(config, &caps, nullptr, nullptr, nullptr) || !caps ||
        !gst_video_info_from_caps(&MS_SHARED_POOL(pool)->info, caps))
        return FALSE;
    MS_SHARED_POOL(pool)->videoMeta = gst_buffer_pool_config_has_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    return GST_BUFFER_POOL_CLASS(ms_shared_pool_parent_class)->set_config(pool, config);
}

GstFlowReturn AllocBuffer(GstBufferPool* pool, GstBuffer** out, GstBufferPoolAcquireParams*)
{
    GstVideoInfo& info = MS_SHARED_POOL(pool)->info;
    Segment* segment = NewSegment(GST_VIDEO_INFO_SIZE(&info));
    GstMemory* memory = gst_memory_new_wrapped(GstMemoryFlags(0), segment->address, segment->size, 0, segment->size,
                                               segment, FreeSegment);
    if (segment->id >= 0)
        gst_mini_object_set_qdata(GST_MINI_OBJECT(memory), SegmentQuark(), segment, nullptr);
    GstBuffer* buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, memory);
    if (MS_SHARED_POOL(pool)->videoMeta)
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                       GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                       GST_VIDEO_INFO_N_PLANES(&info), info.offset, info.stride);
    *out = buffer;
    return GST_FLOW_OK;
}

void ms_shared_pool_class_init(MsSharedPoolClass* klass)
{
    GST_BUFFER_POOL_CLASS(klass)->set_config = SetConfig;
    GST_BUFFER_POOL_CLASS(klass)->alloc_buffer = AllocBuffer;
}

} // namespace

GstBufferPool* MakeSharedPool()
{
    return GST_BUFFER_POOL(g_object_new(ms_shared_pool_get_type(), nullptr));
}

const Segment* SegmentOf(GstBuffer* buffer)
{
    if (gst_buffer_n_memory(buffer) != 1)
        return nullptr;
    return static_cast<const Segment*>(
        gst_mini_object_get_qdata(GST_MINI_OBJECT(gst_buffer_peek_memory(buffer, 0)), SegmentQuark()));
}

std::unique_ptr<Upload> Upload::Make(Display* dpy, int width, int height)
{
    XRenderPictFormat* format = XRenderFindStandardFormat(dpy, PictStandardRGB24);
    if (!format)
        return nullptr;
    auto upload = std::make_unique<Upload>(dpy, width, height);
    if (!upload->AttachShared() && !upload->MakePlain())
        return nullptr;
    // 32 bits a pixel in the server's byte order is what the sink's caps promise.
    if (upload->image_->bits_per_pixel != 32)
        return nullptr;
    XRenderPictureAttributes attributes{};
    attributes.repeat = RepeatPad; // the edges blend with themselves, not with black
    upload->picture_ = XRenderCreatePicture(dpy, upload->pixmap_, format, CPRepeat, &attributes);
    XRenderSetPictureFilter(dpy, upload->picture_, FilterBilinear, nullptr, 0);
    return upload;
}

Upload::Upload(Display* dpy, int width, int height)
    : dpy_(dpy),
      width_(width),
      height_(height)
{
    segment_.shmaddr = reinterpret_cast<char*>(-1);
    pixmap_ = XCreatePixmap(dpy, DefaultRootWindow(dpy), unsigned(width), unsigned(height), 24);
    gc_ = XCreateGC(dpy, pixmap_, 0, nullptr);
}

Upload::~Upload()
{
    DetachAll();
    if (picture_)
        XRenderFreePicture(dpy_, picture_);
    if (shared_) {
        XShmDetach(dpy_, &segment_);
        XSync(dpy_, False);
        reads_.reset();
    }
    if (image_) {
        image_->data = nullptr; // not Xlib's memory
        XDestroyImage(image_);
    }
    if (segment_.shmaddr != reinterpret_cast<char*>(-1))
        shmdt(segment_.shmaddr);
    XFreeGC(dpy_, gc_);
    XFreePixmap(dpy_, pixmap_);
}

void Upload::Put(const GstVideoFrame& frame)
{
    // The server may still be reading the last picture out of the shared image.
    if (reads_)
        reads_->AwaitRead();
    if (GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_I420)
        Convert(frame);
    else
        Copy(frame);
    if (reads_)
        reads_->Put(pixmap_, gc_, image_, 0, 0);
    else
        XPutImage(dpy_, pixmap_, gc_, image_, 0, 0, 0, 0, unsigned(width_), unsigned(height_));
}

void Upload::Convert(const GstVideoFrame& frame)
{
    const GstVideoColorimetry& colour = GST_VIDEO_INFO_COLORIMETRY(&frame.info);
    if (!matrix_ || colour.matrix != matrixOf_.matrix || colour.range != matrixOf_.range) {
        gdouble kr = 0.299, kb = 0.114; // BT.601, MPEG-1's own, where the stream names no other
        gst_video_color_matrix_get_Kr_Kb(colour.matrix, &kr, &kb);
        matrix_ = YuvMatrix::From(kr, kb, colour.range == GST_VIDEO_COLOR_RANGE_0_255);
        matrixOf_ = colour;
    }
    auto plane = [&](int i) { return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i)); };
    const YuvPlanes planes{plane(0),
                           plane(1),
                           plane(2),
                           GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                           GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                           GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2)};
    YuvToBgrx(planes, reinterpret_cast<std::uint8_t*>(image_->data), image_->bytes_per_line,
              std::min(width_, GST_VIDEO_FRAME_WIDTH(&frame)), std::min(height_, GST_VIDEO_FRAME_HEIGHT(&frame)),
              *matrix_);
}

void Upload::Copy(const GstVideoFrame& frame)
{
    const auto* from = static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int rowBytes = std::min(width_ * 4, image_->bytes_per_line);
    for (int y = 0; y < height_; ++y)
        std::memcpy(image_->data + std::ptrdiff_t(y) * image_->bytes_per_line, from + std::ptrdiff_t(y) * stride,
                    size_t(rowBytes));
}

bool Upload::PutShared(const Segment& segment, int stride)
{
    if (!shared_ || stride != image_->bytes_per_line || segment.size < std::size_t(stride) * std::size_t(height_))
        return false;
    Attached* attached = Attach(segment);
    if (!attached)
        return false;
    XShmPutImage(dpy_, pixmap_, gc_, attached->image, 0, 0, 0, 0, unsigned(width_), unsigned(height_), False);
    return true;
}

// The server attaches a segment once and reads every later picture in it from there. The first
// attachment (the upload's own segment) showed that this server can.
Upload::Attached* Upload::Attach(const Segment& segment)
{
    if (auto known = attached_.find(segment.serial); known != attached_.end())
        return &known->second;
    if (attached_.size() >= kMostAttached)
        DetachAll();
    // In place: the image keeps a pointer to its segment's record.
    Attached& attached = attached_[segment.serial];
    attached.info.shmid = segment.id;
    attached.info.shmaddr = segment.address;
    attached.info.readOnly = True;
    attached.image = XShmCreateImage(dpy_, nullptr, 24, ZPixmap, segment.address, &attached.info, unsigned(width_),
                                     unsigned(height_));
    if (attached.image && attached.image->bytes_per_line == image_->bytes_per_line && XShmAttach(dpy_, &attached.info))
        return &attached;
    if (attached.image) {
        attached.image->data = nullptr;
        XDestroyImage(attached.image);
    }
    attached_.erase(segment.serial);
    return nullptr;
}

void Upload::DetachAll()
{
    if (attached_.empty())
        return;
    for (auto& [serial, attached] : attached_) {
        XShmDetach(dpy_, &attached.info);
        attached.image->data = nullptr; // the pool's memory
        XDestroyImage(attached.image);
    }
    // Detached before the pool may free a segment and the system reuse its address.
    XSync(dpy_, False);
    attached_.clear();
}

// Shared memory spares the socket 400 KB a picture. A server elsewhere, or one that may not
// read our memory, refuses the attach; reading the pixmap back through the segment is a round
// trip that fails then, without touching the program's error handling.
bool Upload::AttachShared()
{
    if (!XShmQueryExtension(dpy_))
        return false;
    image_ = XShmCreateImage(dpy_, nullptr, 24, ZPixmap, nullptr, &segment_, unsigned(width_), unsigned(height_));
    if (!image_)
        return false;
    const size_t size = size_t(image_->bytes_per_line) * size_t(height_);
    segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment_.shmid < 0)
        return DropShared();
    segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes when the last attachment does, crash or not.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (segment_.shmaddr == reinterpret_cast<char*>(-1))
        return DropShared();
    image_->data = segment_.shmaddr;
    segment_.readOnly = False;
    XShmAttach(dpy_, &segment_);
    if (!XShmGetImage(dpy_, pixmap_, image_, 0, 0, AllPlanes)) {
        XSync(dpy_, False);
        return DropShared();
    }
    shared_ = true;
    reads_.emplace(dpy_, segment_);
    return true;
}

bool Upload::DropShared()
{
    if (image_) {
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }
    if (segment_.shmaddr != reinterpret_cast<char*>(-1))
        shmdt(segment_.shmaddr);
    segment_.shmaddr = reinterpret_cast<char*>(-1);
    return false;
}

bool Upload::MakePlain()
{
    image_ = XCreateImage(dpy_, nullptr, 24, ZPixmap, 0, nullptr, unsigned(width_), unsigned(height_), 32, 0);
    if (!image_)
        return false;
    plain_.resize(size_t(image_->bytes_per_line) * size_t(height_));
    image_->data = plain_.data();
    return true;
}

} // namespace x11
