// Who stretches the picture (see ScaleChoice.h).
#include "ScaleChoice.h"

#include <X11/extensions/Xvlib.h>

#include <cstdlib>
#include <string_view>

namespace x11 {
namespace {

constexpr int kI420 = 0x30323449, kYV12 = 0x32315659; // the formats' FourCC codes

// A software server may announce the video extension with no adaptor behind it.
bool HasVideoAdaptor(Display* dpy)
{
    unsigned version, release, request, event, error;
    if (XvQueryExtension(dpy, &version, &release, &request, &event, &error) != Success)
        return false;
    unsigned count = 0;
    XvAdaptorInfo* adaptors = nullptr;
    if (XvQueryAdaptors(dpy, DefaultRootWindow(dpy), &count, &adaptors) != Success)
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        // Counts an adaptor only if clients can put images through it and it has a port to do so.
        if (!(adaptors[i].type & XvImageMask) || adaptors[i].num_ports == 0)
            continue;
        int formats = 0;
        XvImageFormatValues* values = XvListImageFormats(dpy, adaptors[i].base_id, &formats);
        // Goes through the whole list rather than returning at a match, so the list and the
        // adaptor info below are still freed.
        for (int f = 0; f < formats; ++f)
            found = found || values[f].id == kI420 || values[f].id == kYV12;
        if (values)
            XFree(values);
    }
    XvFreeAdaptorInfo(adaptors);
    return found;
}

} // namespace

bool ProgramScales(Display* dpy)
{
    // Any other value falls through to the detection below, as if the variable were not set.
    if (const char* forced = std::getenv("MOVIESAVER_SCALING")) {
        if (std::string_view(forced) == "program")
            return true;
        if (std::string_view(forced) == "server")
            return false;
    }
    int opcode = 0, event = 0, error = 0;
    // DRI3 alone settles it, so the adaptors are queried just where it is absent. A server with
    // neither leaves the scaling to the program.
    if (XQueryExtension(dpy, "DRI3", &opcode, &event, &error))
        return false;
    return !HasVideoAdaptor(dpy);
}

} // namespace x11
