#include "Surfaces.h"

#include <algorithm>
#include <map>
#include <memory>

#include "Buffer.h"

namespace wayland {

void Fill(wl_surface* surface, wp_viewport* viewport, int width, int height, int scale, TColor color)
{
    width = std::max(1, width);
    height = std::max(1, height);
    Client& client = Client::Get();
    if (viewport) {
        // A colour stays sharp at any scale: one pixel of it, stretched by the compositor. The
        // pixels are never written again, so every surface of that colour shares them.
        static std::map<TColor, std::unique_ptr<Buffer>> pixels;
        auto& pixel = pixels[color];
        if (!pixel) {
            pixel = Buffer::Make(client.Shm(), 1, 1);
            if (!pixel)
                return;
            pixel->Pixels()[0] = Pixel(color);
        }
        wl_surface_set_buffer_scale(surface, 1);
        wl_surface_attach(surface, pixel->Get(), 0, 0);
        wp_viewport_set_destination(viewport, width, height);
    } else {
        // Without the compositor's stretch: a picture of the surface's size, each left to the
        // compositor until the surface takes the next.
        static std::map<wl_surface*, std::unique_ptr<Buffer>> pictures;
        auto& picture = pictures[surface];
        picture = Buffer::Make(client.Shm(), width * scale, height * scale);
        if (!picture)
            return;
        std::fill(picture->Pixels(), picture->Pixels() + width * scale * height * scale, Pixel(color));
        wl_surface_set_buffer_scale(surface, scale);
        wl_surface_attach(surface, picture->Get(), 0, 0);
    }
    wl_surface_damage(surface, 0, 0, width, height);
}

void PassInputThrough(wl_surface* surface)
{
    wl_region* none = wl_compositor_create_region(Client::Get().Compositor());
    wl_surface_set_input_region(surface, none);
    wl_region_destroy(none);
}

std::deque<TMsg>& Messages()
{
    static std::deque<TMsg> messages;
    return messages;
}

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window)
        return;
    auto& messages = Messages();
    // One repaint waiting is enough.
    if (message == WM_PAINT && std::any_of(messages.begin(), messages.end(), [&](const TMsg& queued) {
            return queued.hwnd == window && queued.message == WM_PAINT;
        }))
        return;
    TMsg msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    messages.push_back(msg);
}

} // namespace wayland
