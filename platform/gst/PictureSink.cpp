/*
 * Keeps one process-wide maker, set by SetPictureSinkMaker and called for each new sink; while it
 * is empty, asking for a sink raises EMCIDeviceError.
 */
#include "PictureSink.h"

#include <string>
#include <utility>

#include "SysUtils.h"

namespace moviegst {
namespace {

PictureSinkMaker& Maker()
{
    // Constructed on first use, so even a call during static initialisation finds it ready.
    static PictureSinkMaker maker;
    return maker;
}

} // namespace

void SetPictureSinkMaker(PictureSinkMaker maker)
{
    Maker() = std::move(maker);
}

PictureSink MakePictureSink(std::uintptr_t window, const std::optional<PictureRect>& rect)
{
    if (!Maker())
        throw EMCIDeviceError("The video output could not be set up: no windowing system draws the picture.");
    return Maker()(window, rect);
}

ElementPtr RequireElement(const char* factory)
{
    ElementPtr element = MakeElement(factory);
    if (!element)
        throw EMCIDeviceError(std::string("Your GStreamer installation is missing a plug-in: ") + factory + ".");
    return element;
}

} // namespace moviegst
