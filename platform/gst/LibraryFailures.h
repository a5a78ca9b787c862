// Failures inside GLib and GStreamer that nothing can recover from: memory that ran out (GLib's own
// way out then traps, or deadlocks on its own lock while saying so) and a streaming thread that
// could not be created (GStreamer then waits for it for ever, in the opening or in the teardown).
// Each is taken as the end: said on standard error, cleaned up, exit code 1.
#pragma once

namespace moviegst {

// Once, before GStreamer is initialised.
void EndOnUnrecoverable();

} // namespace moviegst
