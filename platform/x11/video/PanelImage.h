// The panel's picture when the program scales it itself: an image of the panel's size in memory
// shared with the X server, which then only copies it into the window.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>

#include "ShmReads.h"

namespace x11 {

class PanelImage {
public:
    // None where the server cannot read our memory (a server elsewhere, or one without MIT-SHM) or
    // holds no 32-bit pixels with blue in the low byte: scaling here would not spare it then.
    static std::unique_ptr<PanelImage> Make(Display* dpy, int width, int height);

    PanelImage(Display* dpy, XImage* image, const XShmSegmentInfo& segment);
    PanelImage(const PanelImage&) = delete;
    PanelImage& operator=(const PanelImage&) = delete;
    ~PanelImage();

    int Width() const { return image_->width; }
    int Height() const { return image_->height; }
    std::uint8_t* Pixels() const { return reinterpret_cast<std::uint8_t*>(image_->data); }
    int Stride() const { return image_->bytes_per_line; }

    // Has the server copy the image into `window` at (x, y), without waiting for it.
    void Put(Window window, GC gc, int x, int y) { reads_.Put(window, gc, image_, x, y); }
    // Returns once the server has read the image for every Put so far: it may be written again.
    void AwaitRead() { reads_.AwaitRead(); }

private:
    Display* dpy_;
    XImage* image_;
    XShmSegmentInfo segment_;
    ShmReads reads_;
};

} // namespace x11
