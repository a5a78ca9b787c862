// Owning handles for the system objects the class library keeps: each is given back when its
// owner goes, whichever way it goes.
#pragma once

#include "Win32.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace win32 {

struct WindowDestroy {
    void operator()(HWND window) const noexcept { DestroyWindow(window); }
};
struct GdiObjectDelete {
    void operator()(HGDIOBJ object) const noexcept { DeleteObject(object); }
};
struct HandleClose {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};

using WindowPtr = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroy>;
using FontPtr = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDelete>;
using BrushPtr = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiObjectDelete>;
using HandlePtr = std::unique_ptr<void, HandleClose>;

// CreateFileA reports failure as INVALID_HANDLE_VALUE, not as null.
inline HandlePtr OwnFile(HANDLE file)
{
    return HandlePtr(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

// A handle that is a number rather than a pointer (a device id, a class atom); zero is none.
template <class Id, class Release> class UniqueId {
public:
    UniqueId() = default;
    explicit UniqueId(Id id, Release release = {})
        : id_(id),
          release_(release)
    {}
    UniqueId(UniqueId&& other) noexcept
        : id_(std::exchange(other.id_, Id{})),
          release_(other.release_)
    {}
    UniqueId& operator=(UniqueId&& other) noexcept
    {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, Id{});
            release_ = other.release_;
        }
        return *this;
    }
    ~UniqueId() { reset(); }

    Id get() const { return id_; }
    explicit operator bool() const { return id_ != Id{}; }
    void reset()
    {
        if (id_ != Id{})
            release_(std::exchange(id_, Id{}));
    }

private:
    Id id_{};
    Release release_{};
};

struct MciClose {
    void operator()(MCIDEVICEID device) const noexcept
    {
        MCI_GENERIC_PARMS params{};
        mciSendCommandA(device, MCI_CLOSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&params));
    }
};
struct ClassUnregister {
    HINSTANCE instance = nullptr;
    void operator()(ATOM atom) const noexcept { UnregisterClassA(MAKEINTATOM(atom), instance); }
};

struct ThreadTimerKill {
    void operator()(UINT_PTR timer) const noexcept { KillTimer(nullptr, timer); }
};

using MciDevicePtr = UniqueId<MCIDEVICEID, MciClose>;
// A timer of the thread, with no window: SetTimer(nullptr, 0, ...).
using ThreadTimerPtr = UniqueId<UINT_PTR, ThreadTimerKill>;
using ClassPtr = UniqueId<ATOM, ClassUnregister>;

} // namespace win32
