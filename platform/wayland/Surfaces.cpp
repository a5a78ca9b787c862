#include "Surfaces.h"

#include <algorithm>
#include <map>
#include <memory>

#include "Buffer.h"

namespace wayland {
namespace {

// The square a colour is stretched from: a compositor's fixed-point stretch of a single pixel over
// a whole output can run off its far edge before the last rows (pixman does, by a few rows).
constexpr int kFillSize = 256;

// A square of each colour the program fills with; and, without the compositor's stretch, each
// surface's picture, left to the compositor until the surface takes the next.
std::map<TColor, std::unique_ptr<Buffer>> pixels;
std::map<wl_surface*, std::unique_ptr<Buffer>> pictures;

} // namespace

void ReleaseFills()
{
    pixels.clear();
    pictures.clear();
}

void Fill(wl_surface* surface, wp_viewport* viewport, int width, int height, int scale, TColor color)
{
    width = std::max(1, width);
    height = std::max(1, height);
    Client& client = Client::Get();
    if (viewport) {
        // A colour stays sharp at any scale: a square of it, stretched by the compositor. The
        // pixels are never written again, so every surface of that colour shares them.
        auto& pixel = pixels[color];
        if (!pixel) {
            pixel = Buffer::Make(client.Shm(), kFillSize, kFillSize);
            if (!pixel)
                return;
            std::fill(pixel->Pixels(), pixel->Pixels() + kFillSize * kFillSize, Pixel(color));
        }
        wl_surface_set_buffer_scale(surface, 1);
        wl_surface_attach(surface, pixel->Get(), 0, 0);
        wp_viewport_set_destination(viewport, width, height);
    } else {
        // Without the compositor's stretch: a picture of the surface's size.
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

namespace {
ModalInput* modal = nullptr;
}

void SetModal(ModalInput* input)
{
    modal = input;
}

ModalInput* Modal()
{
    return modal;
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
