// A movie played from memory: playbin reads the bytes where they lie through an appsrc of our own,
// which hands out any part of them the demuxer asks for, without copying.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <span>

namespace moviegst {

// The uri playbin is given for a movie in memory.
inline constexpr const char* kMemoryUri = "appsrc://";

// Points playbin at the bytes: its source, once made, reads them at random. They must stay in place
// for as long as the pipeline lives.
void PlayFromMemory(GstElement* playbin, std::span<const std::uint8_t> movie);

} // namespace moviegst
