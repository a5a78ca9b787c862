// The panel-sized shared image (see PanelImage.h).
#include "PanelImage.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace x11 {
namespace {

char* const kNoAddress = reinterpret_cast<char*>(-1);

struct PixmapFree {
    Display* dpy;
    void operator()(Pixmap* pixmap) const noexcept { XFreePixmap(dpy, *pixmap); }
};

} // namespace

std::unique_ptr<PanelImage> PanelImage::Make(Display* dpy, int width, int height)
{
    if (!XShmQueryExtension(dpy) || ImageByteOrder(dpy) != LSBFirst)
        return nullptr;
    XShmSegmentInfo segment{};
    segment.shmaddr = kNoAddress;
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, nullptr, &segment,
                                    unsigned(width), unsigned(height));
    if (!image)
        return nullptr;
    auto drop = [&] {
        image->data = nullptr;
        XDestroyImage(image);
        if (segment.shmaddr != kNoAddress)
            shmdt(segment.shmaddr);
        return nullptr;
    };
    if (image->bits_per_pixel != 32 || image->blue_mask != 0xFF || image->red_mask != 0xFF0000)
        return drop();
    segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
    if (segment.shmid < 0)
        return drop();
    segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes when the last attachment does, crash or not.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (segment.shmaddr == kNoAddress)
        return drop();
    image->data = segment.shmaddr;
    segment.readOnly = False; // the check below reads a pixel back into it
    // A server that may not read our memory refuses the attach; reading a pixel back through the
    // segment is a round trip that fails then, without touching the program's error handling.
    XShmAttach(dpy, &segment);
    Pixmap probe = XCreatePixmap(dpy, DefaultRootWindow(dpy), 1, 1, 24);
    std::unique_ptr<Pixmap, PixmapFree> freeProbe(&probe, PixmapFree{dpy});
    XImage* pixel =
        XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, segment.shmaddr, &segment, 1, 1);
    const bool readable = pixel && XShmGetImage(dpy, probe, pixel, 0, 0, AllPlanes);
    if (pixel) {
        pixel->data = nullptr;
        XDestroyImage(pixel);
    }
    if (!readable) {
        XSync(dpy, False);
        return drop();
    }
    return std::make_unique<PanelImage>(dpy, image, segment);
}

PanelImage::PanelImage(Display* dpy, XImage* image, const XShmSegmentInfo& segment)
    : dpy_(dpy),
      image_(image),
      segment_(segment),
      reads_(dpy, segment)
{
    image_->obdata = reinterpret_cast<char*>(&segment_); // the record the image names is ours now
}

PanelImage::~PanelImage()
{
    XShmDetach(dpy_, &segment_);
    XSync(dpy_, False);
    image_->data = nullptr; // not Xlib's memory
    XDestroyImage(image_);
    shmdt(segment_.shmaddr);
}

} // namespace x11
