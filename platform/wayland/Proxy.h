// Owning handles for Wayland protocol objects: each is destroyed (or released) with its handle.
#pragma once

#include <wayland-client.h>

#include <memory>

#include "viewporter-client.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "wlr-output-power-management-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace wayland {

// How each kind of object goes; those that are the compositor's to keep are released.
inline void Destroy(wl_registry* p)
{
    // Frees the client's side only; the core protocol has no request for destroying a registry.
    wl_registry_destroy(p);
}
inline void Destroy(wl_compositor* p)
{
    wl_compositor_destroy(p);
}
inline void Destroy(wl_subcompositor* p)
{
    wl_subcompositor_destroy(p);
}
inline void Destroy(wl_shm* p)
{
    wl_shm_destroy(p);
}
inline void Destroy(wl_seat* p)
{
    // Also local only: wl_seat_release would be the call that tells the compositor.
    wl_seat_destroy(p);
}
inline void Destroy(wl_output* p)
{
    wl_output_destroy(p);
}
inline void Destroy(wl_surface* p)
{
    wl_surface_destroy(p);
}
inline void Destroy(wl_subsurface* p)
{
    // Takes the subsurface role away; the wl_surface beneath is a separate object with its own
    // handle.
    wl_subsurface_destroy(p);
}
inline void Destroy(wl_buffer* p)
{
    wl_buffer_destroy(p);
}
inline void Destroy(wl_keyboard* p)
{
    // Sends a request that exists from version 3 of the interface, so the seat must be bound at
    // version 3 or later. The pointer's release below has the same condition.
    wl_keyboard_release(p);
}
inline void Destroy(wl_pointer* p)
{
    wl_pointer_release(p);
}
inline void Destroy(wl_callback* p)
{
    wl_callback_destroy(p);
}
inline void Destroy(wl_event_queue* p)
{
    // Proxies assigned to a queue must be destroyed before it.
    wl_event_queue_destroy(p);
}
inline void Destroy(wp_viewporter* p)
{
    wp_viewporter_destroy(p);
}
inline void Destroy(wp_viewport* p)
{
    wp_viewport_destroy(p);
}
inline void Destroy(xdg_wm_base* p)
{
    // Must outlive the xdg_surfaces made from it; destroying it earlier is a protocol error.
    xdg_wm_base_destroy(p);
}
inline void Destroy(xdg_surface* p)
{
    xdg_surface_destroy(p);
}
inline void Destroy(xdg_toplevel* p)
{
    xdg_toplevel_destroy(p);
}
inline void Destroy(zxdg_output_manager_v1* p)
{
    zxdg_output_manager_v1_destroy(p);
}
inline void Destroy(zxdg_output_v1* p)
{
    zxdg_output_v1_destroy(p);
}
inline void Destroy(zwlr_layer_shell_v1* p)
{
    zwlr_layer_shell_v1_destroy(p);
}
inline void Destroy(zwlr_layer_surface_v1* p)
{
    zwlr_layer_surface_v1_destroy(p);
}
inline void Destroy(zwlr_output_power_manager_v1* p)
{
    zwlr_output_power_manager_v1_destroy(p);
}
inline void Destroy(zwlr_output_power_v1* p)
{
    zwlr_output_power_v1_destroy(p);
}

// The argument's type picks the overload, so a Proxy of a type without a Destroy above fails to
// compile.
struct ProxyDestroy {
    template <class T> void operator()(T* proxy) const noexcept { Destroy(proxy); }
};
// unique_ptr skips the deleter for null, so an empty handle may be reset freely.
template <class T> using Proxy = std::unique_ptr<T, ProxyDestroy>;

} // namespace wayland
