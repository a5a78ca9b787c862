// Black over every output but the main form's, as the X11 covers do, following outputs that come,
// go, or change while the movie plays.
#include <algorithm>
#include <memory>
#include <vector>

#include "Surfaces.h"

namespace wayland {
namespace {

// Members are destroyed last to first, so the layer role and the viewport go before the surface
// they were made for.
struct Cover {
    std::uint32_t output = 0; // the output's global
    Proxy<wl_surface> surface;
    Proxy<wp_viewport> viewport;
    Proxy<zwlr_layer_surface_v1> layer;
    int width = 0, height = 0;
    // Used only as a key for Client::Find, which compares addresses: once the output has gone, the
    // lookup gives null and nothing is read through it.
    wl_output* on = nullptr;
};

std::vector<std::unique_ptr<Cover>> covers;

const zwlr_layer_surface_v1_listener coverListener = {
    [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
        auto* cover = static_cast<Cover*>(data);
        // Must precede the commit below, which is what applies the acknowledged size.
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        cover->width = static_cast<int>(width);
        cover->height = static_cast<int>(height);
        const Output* output = Client::Get().Find(cover->on);
        Fill(cover->surface.get(), cover->viewport.get(), cover->width, cover->height, output ? output->scale : 1,
             clBlack);
        wl_surface_commit(cover->surface.get());
    },
    [](void*, zwlr_layer_surface_v1*) {}, // its output went: the registry says so too
};

std::unique_ptr<Cover> MakeCover(const Output& output)
{
    Client& client = Client::Get();
    auto cover = std::make_unique<Cover>();
    cover->output = output.name;
    cover->on = output.output.get();
    cover->surface.reset(wl_compositor_create_surface(client.Compositor()));
    if (client.Viewporter())
        cover->viewport.reset(wp_viewporter_get_viewport(client.Viewporter(), cover->surface.get()));
    cover->layer.reset(zwlr_layer_shell_v1_get_layer_surface(client.LayerShell(), cover->surface.get(),
                                                             output.output.get(), ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                             "moviesaver-cover"));
    zwlr_layer_surface_v1_add_listener(cover->layer.get(), &coverListener, cover.get());
    zwlr_layer_surface_v1_set_anchor(cover->layer.get(),
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // With -1 the cover ignores the space that panels reserve and reaches the edges of the output.
    zwlr_layer_surface_v1_set_exclusive_zone(cover->layer.get(), -1);
    // Zero leaves the size to the compositor, which is allowed only because opposite edges are
    // both anchored; the configure event brings the result.
    zwlr_layer_surface_v1_set_size(cover->layer.get(), 0, 0);
    // This commit has no buffer yet: it asks for the first configure, and the listener paints
    // then.
    wl_surface_commit(cover->surface.get());
    return cover;
}

} // namespace

void CoverOtherOutputs()
{
    Client& client = Client::Get();
    if (!client.LayerShell())
        return;
    // Without a main output, stale covers are still removed but no new ones are made.
    const Output* main = MainOutput();
    const auto& outputs = client.Outputs();
    // Covers of outputs gone, or of the one the form is on now, go first.
    std::erase_if(covers, [&](const std::unique_ptr<Cover>& cover) {
        return (main && cover->output == main->name) ||
               std::none_of(outputs.begin(), outputs.end(), [&](const auto& o) { return o->name == cover->output; });
    });
    if (!main)
        return;
    for (const auto& output : outputs) {
        // Covers still in place are kept, so repeated calls add no second one. With outputs 1, 2
        // and 3 and the form on 2, covers lie on 1 and 3; when it moves to 3, that cover goes, 1
        // stays and 2 gets one.
        const bool covered =
            std::any_of(covers.begin(), covers.end(), [&](const auto& cover) { return cover->output == output->name; });
        if (output->name != main->name && !covered)
            covers.push_back(MakeCover(*output));
    }
    client.Flush();
}

void UncoverOutputs()
{
    covers.clear();
    // Destroying the covers only queues the requests; the flush sends them now.
    Client::Get().Flush();
}

// Null both for a surface that is no cover and for a cover whose output has gone.
Output* CoverOutput(wl_surface* surface)
{
    for (const auto& cover : covers)
        if (cover->surface.get() == surface)
            return Client::Get().Find(cover->on);
    return nullptr;
}

} // namespace wayland
