// The connection to the compositor: its globals, its outputs and the seat, kept up to date by the
// compositor's events.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Proxy.h"
#include "System.h"
#include "viewporter-client.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "wlr-output-power-management-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace wayland {

struct Output {
    std::uint32_t name = 0; // the global's
    Proxy<wl_output> output;
    Proxy<zxdg_output_v1> xdg;
    int scale = 1;
    TRect logical; // in the compositor's layout, logical pixels
    bool hasLogical = false;
    int modeWidth = 0, modeHeight = 0;
    Proxy<zwlr_output_power_v1> power;
    bool powered = true; // on, or its power cannot be told
    // Its logical area: xdg-output's, else the mode divided by the scale.
    TRect Area() const;
};

class Client {
public:
    static Client& Get();

    // Connects and learns the globals and outputs; false when no compositor answers.
    bool Open();
    void Close();
    bool IsOpen() const { return display_ != nullptr; }
    wl_display* Display() const { return display_; }
    const std::string& Name() const { return name_; }

    wl_compositor* Compositor() const { return compositor_.get(); }
    wl_subcompositor* Subcompositor() const { return subcompositor_.get(); }
    wl_shm* Shm() const { return shm_.get(); }
    wp_viewporter* Viewporter() const { return viewporter_.get(); }
    zwlr_layer_shell_v1* LayerShell() const { return layerShell_.get(); }
    xdg_wm_base* WmBase() const { return wmBase_.get(); }
    wl_seat* Seat() const { return seat_.get(); }

    const std::vector<std::unique_ptr<Output>>& Outputs() const { return outputs_; }
    Output* Find(wl_output* output) const;

    // Called once the compositor has told all about an output that came, or after one went.
    std::function<void()> OnOutputsChanged;
    // An output was powered off or on (where the compositor tells).
    std::function<void()> OnPowerChanged;
    // The seat's abilities changed (a keyboard or pointer came or went).
    std::function<void(std::uint32_t capabilities)> OnSeatCapabilities;

    // Sends what is queued; false once the connection is lost.
    bool Flush();
    bool Lost() const;
    // Waits for the compositor to have answered everything asked so far.
    bool Roundtrip();

    // Registry and listeners; public for the C callbacks.
    void Global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    void GlobalRemove(std::uint32_t name);
    void OutputDone(Output& output);

private:
    void WatchOutput(Output& output);
    void WatchPower(Output& output);

    wl_display* display_ = nullptr;
    std::string name_;
    Proxy<wl_registry> registry_;
    Proxy<wl_compositor> compositor_;
    Proxy<wl_subcompositor> subcompositor_;
    Proxy<wl_shm> shm_;
    Proxy<wp_viewporter> viewporter_;
    Proxy<zwlr_layer_shell_v1> layerShell_;
    Proxy<xdg_wm_base> wmBase_;
    Proxy<zxdg_output_manager_v1> outputManager_;
    Proxy<zwlr_output_power_manager_v1> powerManager_;
    Proxy<wl_seat> seat_;
    std::vector<std::unique_ptr<Output>> outputs_;
    bool started_ = false; // the first round of globals is known
};

} // namespace wayland
