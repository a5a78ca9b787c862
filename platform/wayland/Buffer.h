// A picture the compositor reads from memory shared with it (wl_shm), XRGB8888.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>

#include "Proxy.h"

namespace wayland {

class Buffer {
public:
    // Null when the memory cannot be had. With a queue, the buffer's events (its release) are
    // served there, by whichever thread dispatches that queue.
    static std::unique_ptr<Buffer> Make(wl_shm* shm, int width, int height, wl_event_queue* queue = nullptr);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    wl_buffer* Get() const { return buffer_.get(); }
    std::uint32_t* Pixels() const { return pixels_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return width_ * 4; }
    // The compositor has it from an attach until it releases it.
    bool Busy() const { return busy_; }
    void SetBusy() { busy_ = true; }
    // The connection is gone, and the buffer with it: only the memory is left to free.
    void Abandon() { (void)buffer_.release(); }

private:
    Buffer() = default;

    Proxy<wl_buffer> buffer_;
    std::uint32_t* pixels_ = nullptr;
    std::size_t size_ = 0;
    int width_ = 0, height_ = 0;
    bool busy_ = false;
};

// 0x00RRGGBB from the program's 0x00BBGGRR (system colours resolved).
std::uint32_t Pixel(std::uint32_t color);

} // namespace wayland
