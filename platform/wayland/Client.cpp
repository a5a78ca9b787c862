/*
 * Connects to the compositor and keeps a record of each output current from its events. The
 * registry listener passes every announced global to the client, which binds those it knows; the
 * output listeners then write straight into the Output they were given. Events are served only
 * while the display is dispatched, as the two round trips in Open do. Later changes leave through
 * the public callbacks, with the one for outputs held back until the first round trip is over.
 * Listeners that carry only an Output reach the single Client through Get.
 */
#include "Client.h"

#include <algorithm>
#include <cstring>

namespace wayland {
namespace {

template <class T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface, std::uint32_t offered,
        std::uint32_t wanted)
{
    // Binding a version above the offered one is a protocol error, so the lower of the two is
    // taken: with 3 wanted, an output offered at 4 is bound at 3, one offered at 2 at 2.
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

const wl_registry_listener registryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
        static_cast<Client*>(data)->Global(registry, name, interface, version);
    },
    [](void* data, wl_registry*, std::uint32_t name) { static_cast<Client*>(data)->GlobalRemove(name); },
};

// A client that leaves pings unanswered may be treated as hung by the compositor.
const xdg_wm_base_listener wmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const wl_seat_listener seatListener = {
    [](void* data, wl_seat*, std::uint32_t capabilities) {
        if (auto& handler = static_cast<Client*>(data)->OnSeatCapabilities)
            handler(capabilities);
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_output_listener outputListener = {
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
       const char*, std::int32_t) {},
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
        // An output may list other modes too; only the one in use counts for its size.
        if (flags & WL_OUTPUT_MODE_CURRENT) {
            static_cast<Output*>(data)->modeWidth = width;
            static_cast<Output*>(data)->modeHeight = height;
        }
    },
    [](void* data, wl_output*) { Client::Get().OutputDone(*static_cast<Output*>(data)); },
    [](void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = std::max(1, factor); },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener xdgOutputListener = {
    [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* output = static_cast<Output*>(data);
        // Position and size come as separate events, so a move carries the size along: 1920x1080
        // moved from 0,0 to 1920,0 becomes 1920,0 to 3840,1080.
        output->logical = Rect(x, y, x + output->logical.Width(), y + output->logical.Height());
    },
    [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
        auto* output = static_cast<Output*>(data);
        output->logical.Right = output->logical.Left + width;
        output->logical.Bottom = output->logical.Top + height;
        // Set by the size alone: a position without a size must not make Area use an empty
        // rectangle.
        output->hasLogical = true;
    },
    [](void*, zxdg_output_v1*) {}, // done: wl_output's done follows from version 3 on
    [](void*, zxdg_output_v1*, const char*) {},
    [](void*, zxdg_output_v1*, const char*) {},
};

const zwlr_output_power_v1_listener powerListener = {
    [](void* data, zwlr_output_power_v1*, std::uint32_t mode) {
        auto* output = static_cast<Output*>(data);
        const bool powered = mode != ZWLR_OUTPUT_POWER_V1_MODE_OFF;
        // The flag starts as true, so a first report of "on" calls nobody; only a real change
        // does.
        if (powered == output->powered)
            return;
        output->powered = powered;
        if (auto& handler = Client::Get().OnPowerChanged)
            handler();
    },
    // Another client manages its power: it is taken to be on.
    [](void* data, zwlr_output_power_v1*) {
        auto* output = static_cast<Output*>(data);
        // The object is of no more use after this event. With the pointer empty, WatchPower can
        // ask again should a power manager be announced later.
        output->power.reset();
        if (!output->powered) {
            output->powered = true;
            if (auto& handler = Client::Get().OnPowerChanged)
                handler();
        }
    },
};

} // namespace

TRect Output::Area() const
{
    if (hasLogical && logical.Width() > 0 && logical.Height() > 0)
        return logical;
    // Without a logical size the position is unknown too, so the area starts at 0,0: a 3840x2160
    // mode at scale 2 gives 1920x1080.
    return Rect(0, 0, modeWidth / scale, modeHeight / scale);
}

Client& Client::Get()
{
    static Client client;
    return client;
}

bool Client::Open()
{
    display_ = wl_display_connect(nullptr);
    if (!display_)
        return false;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // The name wl_display_connect falls back to when the variable is not set.
    name_ = name && *name ? name : "wayland-0";
    registry_.reset(wl_display_get_registry(display_));
    wl_registry_add_listener(registry_.get(), &registryListener, this);
    // The globals, then what each output and the seat say of themselves.
    Roundtrip();
    // Objects bound during the first round trip are answered in the second, so a handler set
    // before Open can already be called from there.
    started_ = true;
    Roundtrip();
    // A shell of either kind will do; viewporter, subcompositor, seat and the output managers may
    // be absent, and their getters then return null. On failure here the connection stays open
    // until Close.
    return !Lost() && compositor_ && shm_ && (layerShell_ || wmBase_);
}

void Client::Close()
{
    if (!display_)
        return;
    // Every proxy has to go before the connection it belongs to. The flush after them sends the
    // queued destroy requests, which disconnecting alone would not do.
    outputs_.clear();
    seat_.reset();
    powerManager_.reset();
    outputManager_.reset();
    wmBase_.reset();
    layerShell_.reset();
    viewporter_.reset();
    shm_.reset();
    subcompositor_.reset();
    compositor_.reset();
    registry_.reset();
    wl_display_flush(display_);
    wl_display_disconnect(display_);
    display_ = nullptr;
}

Output* Client::Find(wl_output* output) const
{
    for (const auto& known : outputs_)
        if (known->output.get() == output)
            return known.get();
    return nullptr;
}

bool Client::Flush()
{
    return display_ && wl_display_flush(display_) >= 0 && !Lost();
}

bool Client::Lost() const
{
    return !display_ || wl_display_get_error(display_) != 0;
}

bool Client::Roundtrip()
{
    return display_ && wl_display_roundtrip(display_) >= 0;
}

void Client::Global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    const std::string_view is = interface;
    if (is == wl_compositor_interface.name) {
        compositor_.reset(Bind<wl_compositor>(registry, name, &wl_compositor_interface, version, 4));
    } else if (is == wl_subcompositor_interface.name) {
        subcompositor_.reset(Bind<wl_subcompositor>(registry, name, &wl_subcompositor_interface, version, 1));
    } else if (is == wl_shm_interface.name) {
        shm_.reset(Bind<wl_shm>(registry, name, &wl_shm_interface, version, 1));
    } else if (is == wp_viewporter_interface.name) {
        viewporter_.reset(Bind<wp_viewporter>(registry, name, &wp_viewporter_interface, version, 1));
    } else if (is == zwlr_layer_shell_v1_interface.name) {
        layerShell_.reset(Bind<zwlr_layer_shell_v1>(registry, name, &zwlr_layer_shell_v1_interface, version, 2));
    } else if (is == xdg_wm_base_interface.name) {
        wmBase_.reset(Bind<xdg_wm_base>(registry, name, &xdg_wm_base_interface, version, 1));
        xdg_wm_base_add_listener(wmBase_.get(), &wmBaseListener, this);
    } else if (is == zxdg_output_manager_v1_interface.name) {
        outputManager_.reset(
            Bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 3));
        // Globals come in no fixed order. Outputs announced before this manager are caught up
        // here, later ones when they are added; WatchOutput skips an output that already has its
        // object.
        for (auto& output : outputs_)
            WatchOutput(*output);
    } else if (is == zwlr_output_power_manager_v1_interface.name) {
        powerManager_.reset(
            Bind<zwlr_output_power_manager_v1>(registry, name, &zwlr_output_power_manager_v1_interface, version, 1));
        for (auto& output : outputs_)
            WatchPower(*output);
    } else if (is == wl_seat_interface.name && !seat_) {
        // The first seat is kept and further ones are ignored.
        seat_.reset(Bind<wl_seat>(registry, name, &wl_seat_interface, version, 5));
        wl_seat_add_listener(seat_.get(), &seatListener, this);
    } else if (is == wl_output_interface.name) {
        auto output = std::make_unique<Output>();
        output->name = name;
        output->output.reset(Bind<wl_output>(registry, name, &wl_output_interface, version, 3));
        // The listener keeps this address. The Output lives on the heap, so it stays put when the
        // vector grows or the pointer is moved into it.
        wl_output_add_listener(output->output.get(), &outputListener, output.get());
        WatchOutput(*output);
        WatchPower(*output);
        outputs_.push_back(std::move(output));
    }
}

void Client::WatchOutput(Output& output)
{
    if (!outputManager_ || output.xdg)
        return;
    output.xdg.reset(zxdg_output_manager_v1_get_xdg_output(outputManager_.get(), output.output.get()));
    zxdg_output_v1_add_listener(output.xdg.get(), &xdgOutputListener, &output);
}

void Client::WatchPower(Output& output)
{
    if (!powerManager_ || output.power)
        return;
    output.power.reset(zwlr_output_power_manager_v1_get_output_power(powerManager_.get(), output.output.get()));
    zwlr_output_power_v1_add_listener(output.power.get(), &powerListener, &output);
}

void Client::GlobalRemove(std::uint32_t name)
{
    // The registry tells only the number, whatever kind of global went; one that is no output's is
    // ignored.
    auto gone = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->name == name; });
    if (gone == outputs_.end())
        return;
    // Whoever covers it lets go first.
    std::unique_ptr<Output> output = std::move(*gone);
    // Out of the list but alive until this method returns: the handler sees only the outputs that
    // remain, while the wl_output that covers refer to still exists.
    outputs_.erase(gone);
    if (OnOutputsChanged)
        OnOutputsChanged();
}

void Client::OutputDone(Output&)
{
    if (started_ && OnOutputsChanged)
        OnOutputsChanged();
}

} // namespace wayland
