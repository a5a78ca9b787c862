#include "ShmReads.h"

#include <algorithm>

namespace x11 {

ShmReads::ShmReads(Display* dpy, const XShmSegmentInfo& segment)
    : dpy_(dpy),
      segment_(segment.shmseg),
      completion_(XShmGetEventBase(dpy) + ShmCompletion)
{}

ShmReads::~ShmReads()
{
    TakeCompletions();
}

void ShmReads::Put(Drawable drawable, GC gc, XImage* image, int x, int y)
{
    XShmPutImage(dpy_, drawable, gc, image, 0, 0, x, y, unsigned(image->width), unsigned(image->height), True);
    ++unread_;
    XFlush(dpy_);
}

void ShmReads::AwaitRead()
{
    TakeCompletions();
    if (unread_ == 0)
        return;
    // Not read yet, or never to be said (a put into a window gone meanwhile fails instead): once
    // the server has answered, every request before has been carried out either way.
    XSync(dpy_, False);
    TakeCompletions();
    unread_ = 0;
}

Bool ShmReads::IsCompletion(Display*, XEvent* event, XPointer reads)
{
    const auto* self = reinterpret_cast<const ShmReads*>(reads);
    return event->type == self->completion_ &&
           reinterpret_cast<const XShmCompletionEvent*>(event)->shmseg == self->segment_;
}

void ShmReads::TakeCompletions()
{
    XEvent event;
    while (XCheckIfEvent(dpy_, &event, IsCompletion, reinterpret_cast<XPointer>(this)))
        unread_ = std::max(unread_ - 1, 0);
}

} // namespace x11
