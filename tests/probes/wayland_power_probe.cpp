// Stands in for the compositor's word on an output's power, which no headless compositor here can
// turn off (wlroots' headless outputs cannot be disabled): loaded into the program (LD_PRELOAD), it
// sees the program listen to each output's power, and whenever the program has read the
// compositor's events it tells those listeners what a file the test writes says, "on" or "off",
// once each time that changes. The file is read ten times a second at most, so that the probe's own
// reading costs next to nothing of the program's. Outputs are taken to stay while it is loaded.
#include <dlfcn.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "wlr-output-power-management-unstable-v1-client.h"

namespace {

struct Listened {
    wl_proxy* proxy;
    const zwlr_output_power_v1_listener* listener;
    void* data;
};

std::vector<Listened>& Powers()
{
    static std::vector<Listened> powers;
    return powers;
}

std::string WordInFile()
{
    const char* path = std::getenv("MOVIESAVER_PROBE_POWER_FILE");
    std::string word;
    if (path)
        std::ifstream(path) >> word;
    return word;
}

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int wl_proxy_add_listener(wl_proxy* proxy, void (**implementation)(void), void* data)
{
    static auto next = Next<int (*)(wl_proxy*, void (**)(void), void*)>("wl_proxy_add_listener");
    if (std::strcmp(wl_proxy_get_class(proxy), zwlr_output_power_v1_interface.name) == 0)
        Powers().push_back({proxy, reinterpret_cast<const zwlr_output_power_v1_listener*>(implementation), data});
    return next(proxy, implementation, data);
}

extern "C" int wl_display_dispatch_pending(wl_display* display)
{
    static auto next = Next<int (*)(wl_display*)>("wl_display_dispatch_pending");
    static std::string told;
    static std::chrono::steady_clock::time_point read{};
    const int served = next(display);
    const auto now = std::chrono::steady_clock::now();
    if (now - read < std::chrono::milliseconds(100))
        return served;
    read = now;
    const std::string word = WordInFile();
    if (served >= 0 && (word == "on" || word == "off") && word != told) {
        told = word;
        const std::uint32_t mode = word == "off" ? ZWLR_OUTPUT_POWER_V1_MODE_OFF : ZWLR_OUTPUT_POWER_V1_MODE_ON;
        for (const Listened& power : Powers())
            power.listener->mode(power.data, reinterpret_cast<zwlr_output_power_v1*>(power.proxy), mode);
    }
    return served;
}
