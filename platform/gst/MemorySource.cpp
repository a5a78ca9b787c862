#include "MemorySource.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace moviegst {
namespace {

// What an appsrc asks for when it names no size (pushing rather than being pulled).
constexpr guint kDefaultBlock = 64 * 1024;

// One source's reading place in the movie. The source asks from its streaming thread; a seek may
// come from another.
struct Reader {
    std::span<const std::uint8_t> movie;
    std::mutex lock;
    std::size_t offset = 0;
};

// Buffers that wrap the bytes where they lie, read-only: nothing to free.
void NeedData(GstAppSrc* source, guint length, gpointer data)
{
    auto& reader = *static_cast<Reader*>(data);
    std::lock_guard hold(reader.lock);
    if (reader.offset >= reader.movie.size()) {
        gst_app_src_end_of_stream(source);
        return;
    }
    if (length == 0 || length == G_MAXUINT)
        length = kDefaultBlock;
    const std::size_t size = std::min<std::size_t>(length, reader.movie.size() - reader.offset);
    auto* bytes = const_cast<std::uint8_t*>(reader.movie.data() + reader.offset);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, bytes, size, 0, size, nullptr, nullptr);
    GST_BUFFER_OFFSET(buffer) = reader.offset;
    GST_BUFFER_OFFSET_END(buffer) = reader.offset + size;
    reader.offset += size;
    gst_app_src_push_buffer(source, buffer);
}

gboolean SeekData(GstAppSrc*, guint64 offset, gpointer data)
{
    auto& reader = *static_cast<Reader*>(data);
    std::lock_guard hold(reader.lock);
    if (offset > reader.movie.size())
        return FALSE;
    reader.offset = static_cast<std::size_t>(offset);
    return TRUE;
}

// playbin makes its source anew for every pipeline start from nothing: each gets a reader of its own.
void SetUpSource(GstElement*, GstElement* element, gpointer data)
{
    const auto movie = *static_cast<std::span<const std::uint8_t>*>(data);
    if (!GST_IS_APP_SRC(element))
        return;
    GstAppSrc* source = GST_APP_SRC(element);
    gst_app_src_set_stream_type(source, GST_APP_STREAM_TYPE_RANDOM_ACCESS);
    gst_app_src_set_size(source, static_cast<gint64>(movie.size()));
    g_object_set(source, "format", GST_FORMAT_BYTES, nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = NeedData;
    callbacks.seek_data = SeekData;
    auto reader = std::make_unique<Reader>();
    reader->movie = movie;
    gst_app_src_set_callbacks(source, &callbacks, reader.release(),
                              [](gpointer data) { std::unique_ptr<Reader>(static_cast<Reader*>(data)); });
}

} // namespace

void PlayFromMemory(GstElement* playbin, std::span<const std::uint8_t> movie)
{
    g_object_set(playbin, "uri", kMemoryUri, nullptr);
    using Movie = std::span<const std::uint8_t>;
    g_signal_connect_data(
        playbin, "source-setup", G_CALLBACK(SetUpSource), std::make_unique<Movie>(movie).release(),
        [](gpointer data, GClosure*) { std::unique_ptr<Movie>(static_cast<Movie*>(data)); }, GConnectFlags(0));
}

} // namespace moviegst
