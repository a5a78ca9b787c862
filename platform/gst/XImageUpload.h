// The picture upload: the movie's picture on the X server, in a pixmap at the picture's own size
// that RENDER stretches, and the memory its pixels travel through (shared with the server when it
// can). The stretching sink (StretchSink.cpp) keeps one for the picture size on show.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

#include <gst/video/video.h>

#include <memory>
#include <vector>

namespace gststretch {

class Upload {
public:
    // None when the server cannot hold the picture as 32-bit pixels RENDER can read.
    static std::unique_ptr<Upload> Make(Display* dpy, int width, int height);

    Upload(Display* dpy, int width, int height);
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    ~Upload();

    int Width() const { return width_; }
    int Height() const { return height_; }
    Picture Source() const { return picture_; }

    // Copies the frame's pixels into the pixmap.
    void Put(const GstVideoFrame& frame);

private:
    bool AttachShared();
    bool DropShared();
    bool MakePlain();

    Display* dpy_;
    int width_;
    int height_;
    Pixmap pixmap_ = 0;
    GC gc_ = nullptr;
    Picture picture_ = 0;
    XShmSegmentInfo segment_{};
    bool shared_ = false;
    XImage* image_ = nullptr;
    std::vector<char> plain_;
};

} // namespace gststretch
