/*
 * Maps an anonymous memory file here and gives the same pages to the compositor as a wl_buffer, so
 * pixels written through the mapping reach it without a copy. The listener holds the address of
 * the busy flag and lowers it on release.
 */
#include "Buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include "Graphics.h"
#include "posix/FileDescriptor.h"

namespace wayland {
namespace {

const wl_buffer_listener bufferListener = {
    [](void* data, wl_buffer*) {
        // The compositor is done reading it.
        *static_cast<bool*>(data) = false;
    },
};

} // namespace

std::unique_ptr<Buffer> Buffer::Make(wl_shm* shm, int width, int height, wl_event_queue* queue)
{
    if (!shm || width <= 0 || height <= 0)
        return nullptr;
    std::unique_ptr<Buffer> made(new Buffer());
    made->width_ = width;
    made->height_ = height;
    made->size_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    FileDescriptor fd(::memfd_create("moviesaver-picture", MFD_CLOEXEC));
    if (fd.Get() < 0 || ::ftruncate(fd.Get(), static_cast<off_t>(made->size_)) != 0)
        return nullptr;
    void* memory = ::mmap(nullptr, made->size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (memory == MAP_FAILED)
        return nullptr;
    made->pixels_ = static_cast<std::uint32_t*>(memory);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd.Get(), static_cast<std::int32_t>(made->size_));
    // Set before the buffer is created, because a new proxy takes its parent's queue: the release
    // can then never land on the default one.
    if (queue)
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(pool), queue);
    made->buffer_.reset(wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888));
    wl_shm_pool_destroy(pool);
    wl_buffer_add_listener(made->buffer_.get(), &bufferListener, &made->busy_);
    return made;
}

Buffer::~Buffer()
{
    buffer_.reset();
    if (pixels_)
        ::munmap(pixels_, size_);
}

std::uint32_t Pixel(std::uint32_t color)
{
    const TColor rgb = ColorToRGB(color);
    // Swaps the outer bytes and keeps the middle one: 0x00112233 becomes 0x00332211.
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

} // namespace wayland
