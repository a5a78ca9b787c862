// Windows test helper: tells a window that the display went off, on or dimmed, with the message the
// system sends to a window registered for GUID_CONSOLE_DISPLAY_STATE (WM_POWERBROADCAST,
// PBT_POWERSETTINGCHANGE, a POWERBROADCAST_SETTING). The system's setting lies in the receiving
// process; a message sent from another process carries its pointer as it is, so the setting is
// written into the window's process first.
//   win32_display_state off|on|dimmed <window title>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace {

// The display's states, as the system numbers them in the setting's data.
constexpr std::pair<const char*, DWORD> kStates[] = {{"off", 0}, {"on", 1}, {"dimmed", 2}};
constexpr GUID kConsoleDisplayState{0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

struct CloseProcess {
    void operator()(HANDLE process) const noexcept { CloseHandle(process); }
};
using ProcessPtr = std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseProcess>;

// Memory of another process's, freed there.
class RemoteMemory {
public:
    RemoteMemory(HANDLE process, std::size_t size)
        : process_(process),
          address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
    {}
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;
    ~RemoteMemory()
    {
        if (address_)
            VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    void* address() const { return address_; }

private:
    HANDLE process_;
    void* address_;
};

int fail(const char* what)
{
    std::fprintf(stderr, "win32_display_state: %s (error %lu)\n", what, GetLastError());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const auto* state = std::end(kStates);
    if (argc == 3)
        state = std::find_if(std::begin(kStates), std::end(kStates),
                             [&](const auto& s) { return std::strcmp(s.first, argv[1]) == 0; });
    if (state == std::end(kStates)) {
        std::fprintf(stderr, "usage: win32_display_state off|on|dimmed <window title>\n");
        return 2;
    }
    HWND window = FindWindowA(nullptr, argv[2]);
    if (!window) {
        std::fprintf(stderr, "win32_display_state: no window \"%s\"\n", argv[2]);
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    ProcessPtr process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid));
    if (!process)
        return fail("cannot open the window's process");

    const DWORD data = state->second;
    unsigned char setting[offsetof(POWERBROADCAST_SETTING, Data) + sizeof data]{};
    POWERBROADCAST_SETTING head{};
    head.PowerSetting = kConsoleDisplayState;
    head.DataLength = sizeof data;
    std::memcpy(setting, &head, offsetof(POWERBROADCAST_SETTING, Data));
    std::memcpy(setting + offsetof(POWERBROADCAST_SETTING, Data), &data, sizeof data);
    RemoteMemory remote(process.get(), sizeof setting);
    if (!remote.address())
        return fail("cannot allocate memory in the window's process");
    if (!WriteProcessMemory(process.get(), remote.address(), setting, sizeof setting, nullptr))
        return fail("cannot write the setting into the window's process");
    // Sent, not posted: the memory is freed once the window has handled it.
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                             reinterpret_cast<LPARAM>(remote.address()), SMTO_ABORTIFHUNG, 10000, &answer))
        return fail("the window did not answer");
    return 0;
}
