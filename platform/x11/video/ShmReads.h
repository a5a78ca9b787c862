// The X server's word that it has read an image in shared memory. Each put asks for it, and the
// image is written again only once it has come: by the next picture it long has, so the wait is a
// look at what the server sent, not a round trip that wakes the sink and the server every picture.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace x11 {

class ShmReads {
public:
    // For images in the segment `segment` names, attached on `dpy`, whose events nobody else reads.
    ShmReads(Display* dpy, const XShmSegmentInfo& segment);
    // Takes what the server still said; the segment's owner has synced with the server before.
    ~ShmReads();
    ShmReads(const ShmReads&) = delete;
    ShmReads& operator=(const ShmReads&) = delete;

    // Has the server copy `image` (in the segment) into `drawable` at (x, y), without waiting.
    void Put(Drawable drawable, GC gc, XImage* image, int x, int y);
    // Returns once the server has read the image for every Put so far.
    void AwaitRead();

private:
    static Bool IsCompletion(Display* dpy, XEvent* event, XPointer reads);
    void TakeCompletions();

    Display* dpy_;
    ShmSeg segment_;
    int completion_; // the event type that says a put has been read
    int unread_ = 0; // puts the server has not said it has read
};

} // namespace x11
