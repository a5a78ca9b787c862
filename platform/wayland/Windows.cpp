// Windowed controls as surfaces: a top-level form is an overlay layer over its output (or a
// fullscreen window where the compositor has no layer shell), a child control a subsurface of its
// parent at its place.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>

#include "Buffer.h"
#include "Client.h"
#include "Forms.h"
#include "Native.h"
#include "Sight.h"
#include "Surfaces.h"

namespace wayland {
namespace {

// One control's surface and its role: a subsurface when it has a parent, else a layer or an xdg
// toplevel once MakeTopLevel has run. Bounds are relative to the parent, in unscaled units. The
// surface is declared before the objects made from it, so that it is destroyed after them.
struct Window {
    TWinControl* control = nullptr;
    Window* parent = nullptr;
    TRect bounds;
    TColor color = clBlack;
    Proxy<wl_surface> surface;
    Proxy<wl_subsurface> subsurface;
    Proxy<wp_viewport> viewport;
    Proxy<zwlr_layer_surface_v1> layer;
    Proxy<xdg_surface> xdg;
    Proxy<xdg_toplevel> toplevel;
    std::unique_ptr<Buffer> painted;
    // Set once the top-level has a size, from the compositor or from Resized's fallback; Reopen
    // clears it again.
    bool configured = false;
    bool shown = false;
    bool coversOthers = false;
    int pendingWidth = 0, pendingHeight = 0; // the fullscreen window's next size
    wl_output* on = nullptr;

    // The scale comes from the top-level's output, so that a whole tree of controls draws at one
    // scale; it is 1 until the compositor has named an output.
    int Scale() const
    {
        const Window* top = this;
        while (top->parent)
            top = top->parent;
        const Output* output = top->on ? Client::Get().Find(top->on) : nullptr;
        return output ? output->scale : 1;
    }
};

// The listeners hold raw pointers to these windows, so each stays at one address on the heap while
// the map changes. Handles count up from 1 and are not reused; 0 means no window.
std::map<HWND, std::unique_ptr<Window>> windows;
HWND nextHandle = 1;
HWND mainWindow = 0;
// A copy of the main form's scale that another thread can read without touching the map; RedrawAll
// keeps it current.
std::atomic<int> mainScale = 1;

Window* Find(HWND handle)
{
    auto found = windows.find(handle);
    return found == windows.end() ? nullptr : found->second.get();
}

Window* FindBySurface(wl_surface* surface)
{
    for (auto& [handle, window] : windows)
        if (window->surface.get() == surface)
            return window.get();
    return nullptr;
}

HWND HandleOf(const Window* window)
{
    for (auto& [handle, known] : windows)
        if (known.get() == window)
            return handle;
    return 0;
}

// The window's own colour, unless it shows a painted picture.
void Redraw(Window& window)
{
    if (!window.surface)
        return;
    // The flat colour replaces any painted picture, so a WM_PAINT is posted below for the control
    // to paint itself again at the new size or scale.
    window.painted.reset();
    Fill(window.surface.get(), window.viewport.get(), window.bounds.Width(), window.bounds.Height(), window.Scale(),
         window.color);
    wl_surface_commit(window.surface.get());
    if (HWND handle = HandleOf(&window))
        Post(handle, WM_PAINT);
}

// Redraws the top-level and everything under it. Given a child it redraws nothing, since no window
// has a child as its root.
void RedrawAll(Window& top)
{
    if (mainWindow && HandleOf(&top) == mainWindow)
        mainScale = top.Scale();
    for (auto& [handle, window] : windows) {
        const Window* up = window.get();
        while (up->parent)
            up = up->parent;
        if (up == &top)
            Redraw(*window);
    }
}

// The compositor gave the top-level its size: the screen, for the program.
void Resized(Window& window, int width, int height)
{
    // A zero size leaves the choice to the client: take the output the window is on, else the
    // first one known. With no output at all the window stays unconfigured.
    if (width <= 0 || height <= 0) {
        const auto& outputs = Client::Get().Outputs();
        const Output* output = window.on ? Client::Get().Find(window.on) : nullptr;
        if (!output && !outputs.empty())
            output = outputs.front().get();
        if (!output)
            return;
        width = output->Area().Width();
        height = output->Area().Height();
    }
    const bool changed = window.bounds.Width() != width || window.bounds.Height() != height;
    const bool first = !window.configured;
    window.bounds = Rect(0, 0, width, height);
    window.configured = true;
    // The first configure needs a drawing even at an unchanged size. After Reopen from one
    // 1920x1080 output to another, the surface has no picture, so it is redrawn, but no
    // WM_DISPLAYCHANGE is posted.
    if (window.shown && (changed || first))
        Redraw(window);
    if (window.shown && changed)
        Post(HandleOf(&window), WM_DISPLAYCHANGE);
}

// Declared early because the calls form a ring: OpenLayer installs layerListener, whose closed
// event calls Reopen, which calls OpenLayer.
void OpenLayer(Window& window);

// The output the form was on went away: the compositor puts it on another, as a new window.
void Reopen(Window& window)
{
    window.layer.reset();
    window.configured = false;
    // Forgotten, so that Resized does not size the window by the old output and the next enter
    // event counts as a change.
    window.on = nullptr;
    // A surface may not have a picture when it is given a new layer role, so the old one is taken
    // off and committed first. The commit after OpenLayer, still without a picture, asks for the
    // configure that leads to the redraw.
    wl_surface_attach(window.surface.get(), nullptr, 0, 0);
    wl_surface_commit(window.surface.get());
    OpenLayer(window);
    wl_surface_commit(window.surface.get());
}

const zwlr_layer_surface_v1_listener layerListener = {
    [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
        // The acknowledgement has to come before the commit that answers it, and Resized may
        // commit through Redraw.
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        Resized(*static_cast<Window*>(data), static_cast<int>(width), static_cast<int>(height));
    },
    [](void* data, zwlr_layer_surface_v1*) { Reopen(*static_cast<Window*>(data)); },
};

// Over everything, panels and docks included, on the output the compositor picks, with the
// keyboard to itself.
void OpenLayer(Window& window)
{
    Client& client = Client::Get();
    window.layer.reset(zwlr_layer_shell_v1_get_layer_surface(client.LayerShell(), window.surface.get(), nullptr,
                                                             ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "moviesaver"));
    zwlr_layer_surface_v1_add_listener(window.layer.get(), &layerListener, &window);
    // Anchored to all four edges with a size of 0 by 0, the surface is given the output's full
    // extent; the exclusive zone of -1 keeps panels from shrinking it.
    zwlr_layer_surface_v1_set_anchor(window.layer.get(),
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(window.layer.get(), -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(window.layer.get(),
                                                     ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    zwlr_layer_surface_v1_set_size(window.layer.get(), 0, 0);
}

// The scale OutputsChanged last drew the main form at. It starts at 0, which differs from the
// fallback scale of 1, so an early call redraws as well.
int shownScale = 0;

// An output came, went or changed: the form's pixels follow its output's scale, and the covers
// the outputs.
void OutputsChanged()
{
    Window* main = Find(mainWindow);
    if (!main)
        return;
    if (main->Scale() != shownScale) {
        shownScale = main->Scale();
        RedrawAll(*main);
    }
    if (main->coversOthers && main->shown)
        CoverOtherOutputs();
}

// Ends a configure sequence: the toplevel's event has already stored the size as pending, and only
// here is it applied. A pending 0 by 0 takes the output's size in Resized.
const xdg_surface_listener xdgSurfaceListener = {
    [](void* data, xdg_surface* xdg, std::uint32_t serial) {
        xdg_surface_ack_configure(xdg, serial);
        auto* window = static_cast<Window*>(data);
        Resized(*window, window->pendingWidth, window->pendingHeight);
    },
};

// A close request becomes a WM_CLOSE in the queue, so the window is not torn down while its own
// event is being handled.
const xdg_toplevel_listener toplevelListener = {
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
        static_cast<Window*>(data)->pendingWidth = width;
        static_cast<Window*>(data)->pendingHeight = height;
    },
    [](void* data, xdg_toplevel*) { Post(HandleOf(static_cast<Window*>(data)), WM_CLOSE); },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

// Enter events come for children too; for those only the output is noted, as RedrawAll acts on
// top-levels. Leave events are ignored, so the last output entered stands until another is
// entered.
const wl_surface_listener surfaceListener = {
    [](void* data, wl_surface*, wl_output* output) {
        auto* window = static_cast<Window*>(data);
        if (window->on == output)
            return;
        window->on = output;
        // Its pixels at the output's own scale, and the other outputs covered.
        RedrawAll(*window);
        if (window->coversOthers)
            CoverOtherOutputs();
    },
    [](void*, wl_surface*, wl_output*) {},
};

// Waits for the compositor's first configure, a second at most.
void AwaitConfigure(Window& window)
{
    Client& client = Client::Get();
    // This commit carries no picture: the compositor answers it with the configure, and a picture
    // before that would be a protocol error.
    wl_surface_commit(window.surface.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Each round trip runs the listeners, which set configured through Resized. The deadline is
    // looked at only between round trips, and a lost connection ends the wait at once.
    while (!window.configured && !client.Lost() && std::chrono::steady_clock::now() < deadline)
        client.Roundtrip();
}

} // namespace

// Adds up the places on the way to the top: a control at (10, 20) in a panel at (100, 50) yields
// (110, 70). An unknown handle yields null and a zero offset.
wl_surface* TopSurfaceOf(HWND handle, TPoint& offset)
{
    offset = {};
    Window* window = Find(handle);
    while (window && window->parent) {
        offset.x += window->bounds.Left;
        offset.y += window->bounds.Top;
        window = window->parent;
    }
    return window ? window->surface.get() : nullptr;
}

Output* OutputOf(wl_surface* surface)
{
    Window* window = FindBySurface(surface);
    while (window && window->parent)
        window = window->parent;
    return window && window->on ? Client::Get().Find(window->on) : nullptr;
}

HWND MainWindow()
{
    return mainWindow;
}

int MainScale()
{
    return mainScale;
}

Output* MainOutput()
{
    Window* window = Find(mainWindow);
    return window && window->on ? Client::Get().Find(window->on) : nullptr;
}

// Without a known parent the surface has no role yet and shows nothing until MakeTopLevel and
// ShowWindow. A child gets its subsurface, place and colour here.
HWND CreateWindow(TWinControl& control, HWND parent, const TRect& bounds, TColor color)
{
    Client& client = Client::Get();
    auto window = std::make_unique<Window>();
    window->control = &control;
    window->parent = Find(parent);
    window->bounds = bounds;
    window->color = color;
    window->surface.reset(wl_compositor_create_surface(client.Compositor()));
    wl_surface_add_listener(window->surface.get(), &surfaceListener, window.get());
    if (client.Viewporter())
        window->viewport.reset(wp_viewporter_get_viewport(client.Viewporter(), window->surface.get()));
    if (window->parent) {
        window->subsurface.reset(wl_subcompositor_get_subsurface(client.Subcompositor(), window->surface.get(),
                                                                 window->parent->surface.get()));
        wl_subsurface_set_position(window->subsurface.get(), bounds.Left, bounds.Top);
        // Desynchronised, so the child's own commits show without waiting for its parent's.
        wl_subsurface_set_desync(window->subsurface.get());
        PassInputThrough(window->surface.get());
        // Filled directly, not through Redraw: the window is not in the map yet, so it has no
        // handle to post a WM_PAINT to.
        Fill(window->surface.get(), window->viewport.get(), bounds.Width(), bounds.Height(), window->Scale(), color);
        wl_surface_commit(window->surface.get());
        // A subsurface's place is state of its parent and takes effect only when the parent is
        // committed.
        wl_surface_commit(window->parent->surface.get());
    }
    const HWND handle = nextHandle++;
    windows[handle] = std::move(window);
    return handle;
}

void DestroyWindow(HWND handle)
{
    auto found = windows.find(handle);
    if (found == windows.end())
        return;
    // What follows the main form stops while its window can still be found; with mainWindow at 0,
    // the next MakeTopLevel picks a new main form.
    if (handle == mainWindow) {
        StopWatchingSight();
        UncoverOutputs();
        mainWindow = 0;
    }
    // Children go before their parents, as the forms destroy them.
    std::unique_ptr<Window> window = std::move(found->second);
    windows.erase(found);
    // Any child still left loses its pointer to the window about to be freed, which Scale and the
    // walks to the top would otherwise follow.
    for (auto& [other, child] : windows)
        if (child->parent == window.get())
            child->parent = nullptr;
    // Role objects go before the surface they were made from, and the toplevel before its xdg
    // surface, as the protocol demands.
    window->toplevel.reset();
    window->xdg.reset();
    window->layer.reset();
    window->subsurface.reset();
    window->viewport.reset();
    window->surface.reset();
    Client::Get().Flush();
}

void MoveWindow(HWND handle, const TRect& bounds)
{
    Window* window = Find(handle);
    if (!window)
        return;
    // A top-level form has the size the compositor gave it.
    if (!window->parent) {
        window->bounds = Rect(0, 0, window->bounds.Width(), window->bounds.Height());
        return;
    }
    const bool resized = bounds.Width() != window->bounds.Width() || bounds.Height() != window->bounds.Height();
    window->bounds = bounds;
    wl_subsurface_set_position(window->subsurface.get(), bounds.Left, bounds.Top);
    if (resized)
        Redraw(*window);
    // Needed for a plain move too, since the new place waits for the parent's commit.
    wl_surface_commit(window->parent->surface.get());
}

void Invalidate(HWND handle)
{
    if (Find(handle))
        Post(handle, WM_PAINT);
}

void PaintPanel(const TPanel& panel)
{
    Window* window = Find(panel.Handle());
    if (!window || !window->surface)
        return;
    const int scale = window->Scale();
    const int width = std::max(1, panel.Width()) * scale, height = std::max(1, panel.Height()) * scale;
    // The last picture is used again only if its size still fits and the compositor is done
    // reading it; writing to a busy one could show a half-drawn panel.
    if (!window->painted || window->painted->Busy() || window->painted->Width() != width ||
        window->painted->Height() != height)
        window->painted = Buffer::Make(Client::Get().Shm(), width, height);
    if (!window->painted)
        return;
    Buffer& picture = *window->painted;
    std::fill(picture.Pixels(), picture.Pixels() + width * height, Pixel(panel.Color()));
    // Draws a ring one pixel wide, inset pixels from the edge. The columns are drawn after the
    // rows, so the bottom-left corner takes topLeft and the top-right corner takes bottomRight.
    auto frame = [&](int inset, std::uint32_t topLeft, std::uint32_t bottomRight) {
        for (int x = inset; x < width - inset; ++x) {
            picture.Pixels()[inset * width + x] = topLeft;
            picture.Pixels()[(height - 1 - inset) * width + x] = bottomRight;
        }
        for (int y = inset; y < height - inset; ++y) {
            picture.Pixels()[y * width + inset] = topLeft;
            picture.Pixels()[y * width + width - 1 - inset] = bottomRight;
        }
    };
    const std::uint32_t light = Pixel(clBtnHighlight), dark = Pixel(clBtnShadow);
    // The bevel is drawn in buffer pixels: a width of 1 at scale 2 makes two rings, insets 0 and
    // 1. Raised has its light at the top left, any other bevel its shadow.
    for (int i = 0; panel.BevelOuter != TBevelCut::bvNone && i < panel.BevelWidth * scale; ++i) {
        if (panel.BevelOuter == TBevelCut::bvRaised)
            frame(i, light, dark);
        else
            frame(i, dark, light);
    }
    // Undoes the stretch Fill set on the viewport; the picture has the panel's full size, so the
    // buffer scale alone maps it.
    if (window->viewport)
        wp_viewport_set_destination(window->viewport.get(), -1, -1);
    wl_surface_set_buffer_scale(window->surface.get(), scale);
    wl_surface_attach(window->surface.get(), picture.Get(), 0, 0);
    picture.SetBusy();
    // Damage is given in surface units, hence the panel's size without the scale.
    wl_surface_damage(window->surface.get(), 0, 0, panel.Width(), panel.Height());
    wl_surface_commit(window->surface.get());
}

// Gives the form its role, waits for its size and passes that on to the form, which is not shown
// yet. The first form to come here becomes the main one; for later forms coversOtherOutputs has no
// effect.
void MakeTopLevel(TForm& form, bool coversOtherOutputs)
{
    Client& client = Client::Get();
    Window* window = Find(form.Handle());
    if (!window)
        return;
    if (!mainWindow) {
        mainWindow = form.Handle();
        window->coversOthers = coversOtherOutputs;
        client.OnOutputsChanged = OutputsChanged;
    }
    if (client.LayerShell()) {
        OpenLayer(*window);
    } else {
        window->xdg.reset(xdg_wm_base_get_xdg_surface(client.WmBase(), window->surface.get()));
        xdg_surface_add_listener(window->xdg.get(), &xdgSurfaceListener, window);
        window->toplevel.reset(xdg_surface_get_toplevel(window->xdg.get()));
        xdg_toplevel_add_listener(window->toplevel.get(), &toplevelListener, window);
        xdg_toplevel_set_title(window->toplevel.get(), form.Design().Caption.c_str());
        xdg_toplevel_set_app_id(window->toplevel.get(), "moviesaver");
        // Asked for before the first commit, so that the first configure can already carry the
        // fullscreen size; a null output leaves the choice to the compositor.
        xdg_toplevel_set_fullscreen(window->toplevel.get(), nullptr);
    }
    AwaitConfigure(*window);
    // No configure came in time: the first known output's size stands in, and a later configure
    // corrects it.
    if (!window->configured)
        Resized(*window, 0, 0);
    form.SetBounds(0, 0, window->bounds.Width(), window->bounds.Height());
}

void ShowWindow(HWND handle)
{
    Window* window = Find(handle);
    if (!window || window->shown)
        return;
    window->shown = true;
    // Attaching the first picture is what makes the surface appear; until shown is set, Resized
    // records sizes without drawing.
    Redraw(*window);
    Client::Get().Flush();
}

void HideWindow(HWND handle)
{
    Window* window = Find(handle);
    if (!window || !window->shown || window->parent)
        return;
    window->shown = false;
    // A null picture unmaps the surface, and its subsurfaces vanish with it. Children are turned
    // away above for that reason: they are hidden with their top-level.
    wl_surface_attach(window->surface.get(), nullptr, 0, 0);
    wl_surface_commit(window->surface.get());
    Client::Get().Flush();
}

void RestoreWindow(HWND handle)
{
    Window* window = Find(handle);
    if (!window)
        return;
    // An overlay is always in front; a fullscreen window is asked to be fullscreen again.
    if (window->toplevel)
        xdg_toplevel_set_fullscreen(window->toplevel.get(), nullptr);
    ShowWindow(handle);
    // ShowWindow returns early for a window already shown, so the fullscreen request needs its own
    // flush.
    Client::Get().Flush();
}

void StepBack(bool back)
{
    Window* window = Find(mainWindow);
    // Changing the layer came with version 2 of the protocol; on an older one the request would be
    // an error. Without a layer this does nothing, and the dialog can use MainToplevel as its
    // parent instead.
    if (!window || !window->layer || zwlr_layer_surface_v1_get_version(window->layer.get()) < 2)
        return;
    zwlr_layer_surface_v1_set_layer(window->layer.get(),
                                    back ? ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY);
    zwlr_layer_surface_v1_set_keyboard_interactivity(window->layer.get(),
                                                     back ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE
                                                          : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    // Layer and keyboard changes are pending state until this commit.
    wl_surface_commit(window->surface.get());
    Client::Get().Flush();
}

// Null on a compositor with a layer shell, where the main form has no toplevel.
xdg_toplevel* MainToplevel()
{
    Window* window = Find(mainWindow);
    return window ? window->toplevel.get() : nullptr;
}

// The main form's size once it is configured, before that the first output's, or an empty area
// with no output. The origin is always 0: an output at (1920, 0) of 2560x1440 gives (0, 0, 2560,
// 1440).
TRect ScreenArea()
{
    Window* window = Find(mainWindow);
    if (window && window->configured)
        return Rect(0, 0, window->bounds.Width(), window->bounds.Height());
    const auto& outputs = Client::Get().Outputs();
    if (outputs.empty())
        return Rect(0, 0, 0, 0);
    const TRect area = outputs.front()->Area();
    return Rect(0, 0, area.Width(), area.Height());
}

} // namespace wayland
