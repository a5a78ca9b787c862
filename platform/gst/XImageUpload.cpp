// The picture upload: how each picture reaches the server's pixmap (see XImageUpload.h).
#include "XImageUpload.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace gststretch {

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

Upload::Upload(Display* dpy, int width, int height) : dpy_(dpy), width_(width), height_(height)
{
    segment_.shmaddr = reinterpret_cast<char*>(-1);
    pixmap_ = XCreatePixmap(dpy, DefaultRootWindow(dpy), unsigned(width), unsigned(height), 24);
    gc_ = XCreateGC(dpy, pixmap_, 0, nullptr);
}

Upload::~Upload()
{
    if (picture_)
        XRenderFreePicture(dpy_, picture_);
    if (shared_) {
        XShmDetach(dpy_, &segment_);
        XSync(dpy_, False);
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
    const auto* from = static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int rowBytes = std::min(width_ * 4, image_->bytes_per_line);
    for (int y = 0; y < height_; ++y)
        std::memcpy(image_->data + std::ptrdiff_t(y) * image_->bytes_per_line,
                    from + std::ptrdiff_t(y) * stride, size_t(rowBytes));
    if (shared_)
        XShmPutImage(dpy_, pixmap_, gc_, image_, 0, 0, 0, 0, unsigned(width_), unsigned(height_), False);
    else
        XPutImage(dpy_, pixmap_, gc_, image_, 0, 0, 0, 0, unsigned(width_), unsigned(height_));
}

// Shared memory spares the socket 400 KB a picture. A server elsewhere, or one that may not
// read our memory, refuses the attach; reading the pixmap back through the segment is a round
// trip that fails then, without touching the program's error handling.
bool Upload::AttachShared()
{
    if (!XShmQueryExtension(dpy_))
        return false;
    image_ = XShmCreateImage(dpy_, nullptr, 24, ZPixmap, nullptr, &segment_, unsigned(width_),
                             unsigned(height_));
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

} // namespace gststretch
