// Hand check of the media player on a real X server: a 1600×900 window with a 1440×810 panel in it,
// the movie stretched over the panel, restarted at the end the way the program does it.
//
//   mplayer_probe FILE [--loops N] [--fill] [--expect-error] [--trace]
//
// Prints one line per event. --fill checks that the picture covers exactly the panel (use a movie
// of one plain colour); --expect-error succeeds only if opening fails with a message; --trace prints
// the position four times a second.
// Exit status 0 when everything expected happened.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Controls.h"
#include "MPlayer.h"
#include "NativeDisplay.h"
#include "SysUtils.h"

namespace {

// The probe's one X connection. Each window is made and destroyed through it, so main opens it
// before building any control.
Display* gDisplay = nullptr;
// Entered by the constructor and erased by the destructor, so a lookup cannot return a control
// that is already gone.
std::map<HWND, TWinControl*> gControls;

using Clock = std::chrono::steady_clock;
const Clock::time_point gStart = Clock::now();

// The default for the second argument is evaluated at each call, so Ms(start) measures up to the
// moment of the call.
double Ms(Clock::time_point from, Clock::time_point to = Clock::now())
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Flushes after each line, so the output so far is there even if the player hangs and the probe is
// killed. Arguments go straight to printf and must match the format.
void Say(const char* format, auto... args)
{
    std::printf("[%8.1f ms] ", Ms(gStart));
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

// TColor keeps red in the low byte and blue in the high one; the pixel is the other way round, so
// 0xC00000 becomes 0x0000C0. This and RgbOf need a visual with eight bits per channel and red on
// top.
unsigned long PixelOf(TColor color)
{
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

struct Rgb {
    int r, g, b;
};

Rgb RgbOf(unsigned long pixel) { return {int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)}; }

// Compares channel by channel, limit included: with tolerance 4, a difference of 4 passes and one
// of 5 in a single channel does not.
bool Near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct ImageFree {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

// What is on the screen, as the user sees it (the sink draws over its own connection).
ImagePtr Grab(int x, int y, int w, int h)
{
    // Waits until the server has carried out this connection's own requests, so that the image
    // includes them.
    XSync(gDisplay, False);
    return ImagePtr(XGetImage(gDisplay, DefaultRootWindow(gDisplay), x, y, unsigned(w), unsigned(h), AllPlanes,
                              ZPixmap));
}

} // namespace

// Minimal stand-ins for the class library's X11 windows and display name.
std::string NativeDisplayName()
{
    // getenv gives null when the variable is not set, and a std::string must not be built from
    // null.
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

// Without a parent the window goes on the root. The window is shown at once, and a parent must be
// complete before its children because its handle is used here.
TWinControl::TWinControl(TComponent* owner, TWinControl* parent, const TRect& bounds, TColor color)
    : TComponent(owner), parent_(parent), bounds_(bounds), color_(color)
{
    const Window parentWindow = parent ? parent->Handle() : DefaultRootWindow(gDisplay);
    handle_ = XCreateSimpleWindow(gDisplay, parentWindow, bounds.Left, bounds.Top, unsigned(bounds.Width()),
                                  unsigned(bounds.Height()), 0, 0, PixelOf(color));
    // This is the mask that main later reads back as its own when it looks for input selected by
    // others.
    XSelectInput(gDisplay, handle_,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                     PointerMotionMask | StructureNotifyMask);
    XMapWindow(gDisplay, handle_);
    gControls[handle_] = this;
}

TWinControl::~TWinControl()
{
    // The entry goes before the window, and children must go before their parent, since X destroys
    // subwindows along with it. In main the panel is declared after the form and so is destroyed
    // first.
    gControls.erase(handle_);
    XDestroyWindow(gDisplay, handle_);
}

void TWinControl::SetBounds(int left, int top, int width, int height)
{
    // Rect takes edges where X takes sizes, hence the sums.
    bounds_ = Rect(left, top, left + width, top + height);
    XMoveResizeWindow(gDisplay, handle_, left, top, unsigned(width), unsigned(height));
}

void TWinControl::SetCaption(const std::string& caption) { caption_ = caption; }

// Zero width and height mean up to the window's far edges. True asks for Expose events, which
// PumpEvents turns into WM_PAINT.
void TWinControl::Invalidate() { XClearArea(gDisplay, handle_, 0, 0, 0, 0, True); }

void TWinControl::WndProc(TMsg& msg)
{
    if (msg.message == WM_PAINT) {
        Paint();
        if (AfterPaint)
            AfterPaint();
    }
}

TWinControl* FindControl(HWND window)
{
    auto found = gControls.find(window);
    return found == gControls.end() ? nullptr : found->second;
}

namespace {

const char* ModeName(TMPModes mode)
{
    switch (mode) {
    case TMPModes::mpNotReady: return "not ready";
    case TMPModes::mpStopped: return "stopped";
    case TMPModes::mpPlaying: return "playing";
    case TMPModes::mpRecording: return "recording";
    case TMPModes::mpSeeking: return "seeking";
    case TMPModes::mpPaused: return "paused";
    case TMPModes::mpOpen: return "open";
    }
    // Reached only by a value outside the listed modes.
    return "?";
}

int clicks = 0;

// Handles what has arrived and returns without waiting, so the playing loop can call it on every
// turn.
void PumpEvents()
{
    while (XPending(gDisplay)) {
        XEvent event;
        XNextEvent(gDisplay, &event);
        if (event.type == ButtonPress)
            ++clicks;
        // One exposure can come as several events whose count runs down to 0; painting on the last
        // gives one paint for the series.
        if (event.type == Expose && event.xexpose.count == 0) {
            if (TWinControl* control = FindControl(event.xexpose.window)) {
                TMsg msg{control->Handle(), WM_PAINT, 0, 0, 0, {}};
                control->WndProc(msg);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--loops N] [--fill] [--expect-error] [--trace]\n", argv[0]);
        return 2;
    }
    std::string file = argv[1];
    int loops = 3;
    bool checkFill = false;
    bool expectError = false;
    bool trace = false;
    for (int i = 2; i < argc; ++i) {
        // The value is taken only if there is one, and ++i steps over it so that it is not read as
        // an option. With 0 loops, the playing loop is skipped and the player is closed right
        // away.
        if (!std::strcmp(argv[i], "--loops") && i + 1 < argc)
            loops = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--fill"))
            checkFill = true;
        else if (!std::strcmp(argv[i], "--expect-error"))
            expectError = true;
        else if (!std::strcmp(argv[i], "--trace"))
            trace = true;
    }

    gDisplay = XOpenDisplay(nullptr);
    if (!gDisplay) {
        std::fprintf(stderr, "cannot open display\n");
        return 2;
    }
    constexpr TColor formColor = 0x204020;  // dark green
    constexpr TColor panelColor = 0xC00000; // blue
    // Margins of 80 and 45 on each side: 1600 - 2 * 80 = 1440 and 900 - 2 * 45 = 810. Grab reads
    // root coordinates, so the pixel checks need the form to stay at the screen's top left corner.
    constexpr int panelLeft = 80, panelTop = 45, panelWidth = 1440, panelHeight = 810;
    TWinControl form(nullptr, nullptr, Rect(0, 0, 1600, 900), formColor);
    TWinControl panel(&form, &form, Rect(panelLeft, panelTop, panelLeft + panelWidth, panelTop + panelHeight),
                      panelColor);
    // After the sync, the events caused by creating the windows are in the queue, so the pump can
    // paint them before the player opens.
    XSync(gDisplay, False);
    PumpEvents();

    int failures = 0;
    // Declared after the form and the panel, so it is destroyed before the window it draws into.
    TMediaPlayer player(&form);
    player.Display = &panel;
    player.FileName = file;

    const auto openStart = Clock::now();
    try {
        player.Open();
    } catch (const EMCIDeviceError& error) {
        Say("open failed after %.1f ms: EMCIDeviceError: %s", Ms(openStart), error.Message().c_str());
        return expectError && !error.Message().empty() ? 0 : 1;
    }
    Say("opened in %.1f ms: length %lld ms, mode %s", Ms(openStart), (long long)player.Length(),
        ModeName(player.Mode()));
    if (expectError) {
        Say("FAIL: expected an error");
        return 1;
    }

    // The first frame must be on the screen when Open returns.
    {
        ImagePtr centre = Grab(panelLeft + panelWidth / 2, panelTop + panelHeight / 2, 1, 1);
        // A picture is taken to be there when the centre pixel is more than 4 away from the
        // panel's blue in some channel. The movie's first frame must therefore not be that blue
        // itself.
        const bool shown = !Near(RgbOf(XGetPixel(centre.get(), 0, 0)), RgbOf(PixelOf(panelColor)), 4);
        Say("first frame %s", shown ? "shown" : "NOT shown");
        failures += !shown;
    }

    // Only the program may select input on its window (the sink selecting button presses would
    // take clicks away from the program).
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(gDisplay, panel.Handle(), &attributes);
        // all_event_masks joins the selections of all clients, your_event_mask holds this
        // connection's alone. If they differ, another client has selected an event that the probe
        // did not.
        const bool own = attributes.all_event_masks == attributes.your_event_mask;
        Say("panel input selected by %s (all 0x%lx, ours 0x%lx)", own ? "the program only" : "SOMEONE ELSE",
            attributes.all_event_masks, attributes.your_event_mask);
        failures += !own;
    }

    const auto rectStart = Clock::now();
    player.SetDisplayRect(panel.ClientRect());
    Say("display rect set in %.1f ms", Ms(rectStart));
    player.Play();
    Say("playing, mode %s", ModeName(player.Mode()));

    int done = 0;
    bool filled = false;
    auto passStart = Clock::now();
    TMPModes lastMode = player.Mode();
    const std::int64_t length = player.Length();
    // Twice the movie's length plus ten seconds, for one pass: a 30 second movie gets 70 seconds.
    // Each restart resets passStart and with it this limit.
    const auto watchdog = std::chrono::milliseconds(2 * length + 10000);
    while (done < loops) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Paint events are served only here while the movie plays, so the loop must keep calling
        // it.
        PumpEvents();
        const TMPModes mode = player.Mode();
        if (mode != lastMode) {
            Say("mode %s -> %s at %lld ms", ModeName(lastMode), ModeName(mode), (long long)player.Position());
            lastMode = mode;
        }
        // Prints when the quarter second now differs from that of 10 ms ago: at 253 ms it is 1
        // against 0 and a line appears, at 263 ms it is 1 against 1 and none does.
        if (trace && int(Ms(passStart)) / 250 != int(Ms(passStart) - 10) / 250)
            Say("position %lld", (long long)player.Position());
        // Done once in a run, after more than a second of a pass, while the movie is playing.
        if (checkFill && !filled && mode == TMPModes::mpPlaying && Ms(passStart) > 1000) {
            filled = true;
            // The panel plus a one-pixel frame of the form around it.
            ImagePtr shot = Grab(panelLeft - 1, panelTop - 1, panelWidth + 2, panelHeight + 2);
            // The shot starts one pixel outside the panel, hence the 1 added: the panel's middle
            // is at 721, 406. Its colour stands for the whole movie, which is why the movie must
            // be plain.
            const Rgb movie = RgbOf(XGetPixel(shot.get(), 1 + panelWidth / 2, 1 + panelHeight / 2));
            long inside = 0, outside = 0;
            for (int y = 0; y < panelHeight + 2; ++y)
                for (int x = 0; x < panelWidth + 2; ++x) {
                    const Rgb pixel = RgbOf(XGetPixel(shot.get(), x, y));
                    // Panel pixels run from 1 to 1440 across and 1 to 810 down; 0, 1441 and 811
                    // belong to the form. The form must match within 2, while the movie is allowed
                    // 12.
                    const bool frame = x == 0 || y == 0 || x == panelWidth + 1 || y == panelHeight + 1;
                    if (frame)
                        outside += !Near(pixel, RgbOf(PixelOf(formColor)), 2);
                    else
                        inside += !Near(pixel, movie, 12);
                }
            Say("fill: movie colour %d,%d,%d; %ld of %d panel pixels differ, %ld frame pixels differ", movie.r,
                movie.g, movie.b, inside, panelWidth * panelHeight, outside);
            // A single differing pixel is enough, and the check adds one failure however many
            // differ.
            failures += inside != 0 || outside != 0;
        }
        // Being stopped is not enough: the position must equal the length too, so a stop in the
        // middle is not counted as an end and is left to the watchdog.
        if (mode == TMPModes::mpStopped && player.Length() == player.Position()) {
            ++done;
            Say("end reached at position == length == %lld ms, %.1f ms after the pass started (pass %d)",
                (long long)player.Position(), Ms(passStart), done);
            // The last pass is not restarted, so Close is timed on a player that stands at the
            // end.
            if (done == loops)
                break;
            const auto restart = Clock::now();
            player.SetPosition(0);
            // Kept so that the two steps can be told apart: Play's time is the total since restart
            // less this one.
            const double seekMs = Ms(restart);
            player.Play();
            passStart = Clock::now();
            Say("restarted: SetPosition(0) %.1f ms, Play %.1f ms, position %lld", seekMs, Ms(restart) - seekMs,
                (long long)player.Position());
        }
        if (Clock::now() - passStart > watchdog) {
            Say("FAIL: no end within %lld ms (mode %s, position %lld)", (long long)watchdog.count(),
                ModeName(mode), (long long)player.Position());
            // A timeout ends the loop but not the probe, so the player is still closed and the
            // result printed.
            ++failures;
            break;
        }
    }
    const auto closeStart = Clock::now();
    player.Close();
    Say("closed in %.1f ms, mode %s", Ms(closeStart), ModeName(player.Mode()));
    Say("%s", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
