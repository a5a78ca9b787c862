// Who stretches the picture over the panel: the X server where it draws with a graphics card, the
// program where the server draws in software (Xvfb, VNC and remote-desktop servers, fbdev), as a
// stretch there costs several times what the player spends.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// Decided by what the server announces: DRI3, or a video adaptor that takes the decoder's 4:2:0
// pictures, means a graphics card. MOVIESAVER_SCALING=program or =server settles it instead.
bool ProgramScales(Display* dpy);

} // namespace x11
