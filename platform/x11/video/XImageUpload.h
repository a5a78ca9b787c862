// The picture upload: the movie's picture on the X server, in a pixmap at the picture's own size
// that RENDER stretches, and the memory its pixels travel through (shared with the server when it
// can). The stretching sink (StretchSink.cpp) keeps one for the picture size on show, and offers
// the converter before it a pool of pictures in shared memory, so that the converter's output is
// handed to the server where it lies, without a copy.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

#include <gst/video/video.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ShmReads.h"
#include "gst/YuvToRgb.h"

namespace x11 {

using moviegst::YuvMatrix;
using moviegst::YuvPlanes;
using moviegst::YuvToBgrx;

// One picture's memory in a pool buffer: a System V shared memory segment, marked for removal at
// once, so that it goes with its last attachment, crash or not.
struct Segment {
    int id = -1;
    char* address = nullptr;
    std::size_t size = 0;
    unsigned serial = 0; // unique for the program's life, unlike the system's id
};

// A buffer pool whose buffers live in shared memory segments (plain memory where the system gives
// no segment). Its buffers are the converter's output, at the negotiated caps' standard layout.
GstBufferPool* MakeSharedPool();

// The segment a buffer of that pool lives in, or none.
const Segment* SegmentOf(GstBuffer* buffer);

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

    // Puts the frame's pixels into the pixmap: 32-bit pixels as they are, I420 converted on the way.
    // The frame may be reused at once; the pixmap holds the picture once the server has gone on.
    void Put(const GstVideoFrame& frame);

    // Has the server read the pixels straight from the segment, `stride` bytes a row; false where
    // it cannot (no shared memory with this server, another row layout): copy them then. The
    // segment may be written again once the connection has been synced.
    bool PutShared(const Segment& segment, int stride);

private:
    struct Attached {
        XShmSegmentInfo info{};
        XImage* image = nullptr;
    };
    Attached* Attach(const Segment& segment);
    void DetachAll();

    void Convert(const GstVideoFrame& frame);
    void Copy(const GstVideoFrame& frame);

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
    std::optional<ShmReads> reads_; // of the upload's own segment, once shared
    XImage* image_ = nullptr;
    std::vector<char> plain_;
    std::optional<YuvMatrix> matrix_; // for the colours of matrixOf_
    GstVideoColorimetry matrixOf_{};
    std::map<unsigned, Attached> attached_; // pool segments the server has attached, by serial
};

} // namespace x11
