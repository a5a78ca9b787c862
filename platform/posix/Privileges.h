// A program installed setuid or setgid (a mistake: it is not made for it).
#pragma once

// Ends the process with one line on standard error and status 1 when the real and effective user
// or group ids differ. Running so, it would load the user's own code (GST_PLUGIN_PATH, the sound
// server's client settings) with the owner's rights, and write files the user could not remove.
// Call first, before any library is initialised.
void RefuseRaisedRights(const char* programName);
