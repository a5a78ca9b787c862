// The copies agree through an X selection, as the single-copy claim does: the copy that owns it has
// the sound. Its owner's window goes with its connection, however the copy ends; the others look
// for a free selection a few times a second and the first to find it takes it. A copy that is
// stopped (SIGSTOP, a debugger) keeps its connection, so the owner also renews a lease, a counter on
// its window, at every look: one that stands still for a few seconds counts as gone and is taken
// over. When the stopped copy goes on it finds the selection another's and plays without sound.
#include "SoundShare.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "Connection.h"
#include "ExtCtrls.h"
#include "SaverHost.h"

namespace {

constexpr unsigned kLookInterval = 250; // ms: a freed sound is taken over well within a second
// An owner whose lease has not moved for this long counts as stopped. Long enough for a copy busy
// opening its movie again (waiting up to two seconds for a sound server) to renew it.
constexpr std::chrono::seconds kLease{3};

class SoundClaim {
public:
    SoundClaim()
    {
        auto& x = x11::X();
        selection_ = XInternAtom(x.Dpy(), "_MOVIESAVER_SOUND", False);
        leaseProperty_ = XInternAtom(x.Dpy(), "_MOVIESAVER_SOUND_LEASE", False);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        holder_ = XCreateWindow(x.Dpy(), x.Root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect,
                                &attributes);
        x.Own().Add(holder_, x11::TopLevels::Unsought);
        const Window holder = holder_;
        x.AtClose([holder] { x11::X().Own().Forget(holder); });
        TryToTake();
        timer_.Interval = kLookInterval;
        timer_.OnTimer = [this](TObject&) { Look(); };
        timer_.SetEnabled(true);
    }

    bool Has() const { return has_; }

    std::shared_ptr<void> Watch(std::function<void(bool)> changed)
    {
        auto watch = std::make_shared<std::function<void(bool)>>(std::move(changed));
        watchers_.push_back(watch);
        return watch;
    }

private:
    // Checked and taken under a server grab, so of copies looking together exactly one takes it: a
    // free one, or the one `stale` holds.
    void TryToTake(Window stale = None)
    {
        Display* dpy = x11::X().Dpy();
        XGrabServer(dpy);
        if (XGetSelectionOwner(dpy, selection_) == stale)
            XSetSelectionOwner(dpy, selection_, holder_, CurrentTime);
        XUngrabServer(dpy);
        XSync(dpy, False);
        has_ = XGetSelectionOwner(dpy, selection_) == holder_;
        if (has_)
            Renew();
    }

    void Renew()
    {
        ++leaseCount_;
        XChangeProperty(x11::X().Dpy(), holder_, leaseProperty_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&leaseCount_), 1);
        XFlush(x11::X().Dpy());
    }

    // The owner's lease as it stands; none when its window has none (or is gone).
    std::optional<unsigned long> LeaseOf(Window owner) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(x11::X().Dpy(), owner, leaseProperty_, 0, 1, False, XA_CARDINAL, &type,
                                              &format, &count, &after, &data);
        std::optional<unsigned long> lease;
        if (status == Success && data && type == XA_CARDINAL && format == 32 && count == 1)
            lease = *reinterpret_cast<const unsigned long*>(data);
        if (data)
            XFree(data);
        return lease;
    }

    // Whether another copy's lease has stood still for too long, as seen over this copy's looks.
    bool Stopped(Window owner)
    {
        const auto now = std::chrono::steady_clock::now();
        const std::optional<unsigned long> lease = LeaseOf(owner);
        if (owner != watched_ || lease != seenLease_) {
            watched_ = owner;
            seenLease_ = lease;
            seenSince_ = now;
            return false;
        }
        return now - seenSince_ >= kLease;
    }

    void Look()
    {
        auto& x = x11::X();
        if (x.Lost())
            return;
        const bool had = has_;
        if (const Window owner = XGetSelectionOwner(x.Dpy(), selection_); owner == holder_) {
            has_ = true;
            Renew();
        } else if (owner == None || Stopped(owner)) {
            TryToTake(owner);
        } else {
            has_ = false;
        }
        if (has_ == had)
            return;
        std::erase_if(watchers_, [](const auto& watcher) { return watcher.expired(); });
        // A copy: a watcher may start or end watches.
        for (const auto& weak : std::vector(watchers_))
            if (auto watcher = weak.lock())
                (*watcher)(has_);
    }

    Atom selection_ = None;
    Atom leaseProperty_ = None;
    Window holder_ = None;
    bool has_ = false;
    unsigned long leaseCount_ = 0; // XChangeProperty takes 32-bit items as longs
    Window watched_ = None;        // another copy's, whose lease this copy follows
    std::optional<unsigned long> seenLease_;
    std::chrono::steady_clock::time_point seenSince_{};
    TTimer timer_{nullptr};
    std::vector<std::weak_ptr<std::function<void(bool)>>> watchers_;
};

SoundClaim* Claim()
{
    if (!SaverHost().SharesSound || !x11::X().Dpy())
        return nullptr;
    static SoundClaim claim;
    return &claim;
}

} // namespace

bool HasTheSound()
{
    SoundClaim* claim = Claim();
    return !claim || claim->Has();
}

std::shared_ptr<void> WatchTheSound(std::function<void(bool)> changed)
{
    if (SoundClaim* claim = Claim())
        return claim->Watch(std::move(changed));
    return nullptr;
}
