#include "SingleInstance.h"

#include <chrono>
#include <string>
#include <thread>

#include "Forms.h"
#include "System.h"

namespace {

// A copy that lost the claim to one started a moment before it waits this long, at most, for that
// copy's window to come up, so that it can bring it to the front.
constexpr auto kWinnerWindowWait = std::chrono::seconds(3);
constexpr auto kWinnerWindowPoll = std::chrono::milliseconds(50);

} // namespace

void EnsureSingleInstance()
{
    const std::string savedTitle = Application.Title();
    // Copies started together could each find the other by its title and all end: the system
    // settles first which one goes on.
    const bool claimed = ClaimSingleInstance(savedTitle);
    // This copy's own window must not match while it searches.
    Application.SetTitle("onlyone" + std::to_string(GetModuleHandle(nullptr)));
    HWND running = FindWindow(nullptr, savedTitle.c_str());
    const auto deadline = std::chrono::steady_clock::now() + kWinnerWindowWait;
    while (!running && !claimed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kWinnerWindowPoll);
        running = FindWindow(nullptr, savedTitle.c_str());
    }
    Application.SetTitle(savedTitle);
    if (running)
        ShowWindow(running, SW_RESTORE);
    if (running || !claimed)
        Application.Terminate();
}
