// The claim to be the one copy under a title on this user's Wayland display: a listening socket in
// the abstract namespace, named after the user, the display and the title. The kernel hands a name
// to one socket at a time and takes it back when the process ends, however it ends; nothing is
// left on disk.
#pragma once

namespace wayland {

// The claim's socket, -1 when not held.
int ClaimFd();
// Serves a copy that connected: true when it asked this one to come back to the front.
bool TakeRestoreRequest();

} // namespace wayland
