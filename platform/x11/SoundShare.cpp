// The copies agree through an X selection, as the single-copy claim does: the copy that owns it has
// the sound. Its owner's window goes with its connection, however the copy ends; the others look
// for a free selection a few times a second and the first to find it takes it.
#include "SoundShare.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "Connection.h"
#include "ExtCtrls.h"
#include "SaverHost.h"

namespace {

constexpr unsigned kLookInterval = 250; // ms: a freed sound is taken over well within a second

class SoundClaim {
public:
    SoundClaim()
    {
        auto& x = x11::X();
        selection_ = XInternAtom(x.Dpy(), "_MOVIESAVER_SOUND", False);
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
    // Checked and taken under a server grab, so of copies looking together exactly one takes it.
    void TryToTake()
    {
        Display* dpy = x11::X().Dpy();
        XGrabServer(dpy);
        if (XGetSelectionOwner(dpy, selection_) == None)
            XSetSelectionOwner(dpy, selection_, holder_, CurrentTime);
        XUngrabServer(dpy);
        XSync(dpy, False);
        has_ = XGetSelectionOwner(dpy, selection_) == holder_;
    }

    void Look()
    {
        auto& x = x11::X();
        if (x.Lost())
            return;
        const bool had = has_;
        if (XGetSelectionOwner(x.Dpy(), selection_) == holder_)
            has_ = true;
        else
            TryToTake();
        if (has_ == had)
            return;
        std::erase_if(watchers_, [](const auto& watcher) { return watcher.expired(); });
        // A copy: a watcher may start or end watches.
        for (const auto& weak : std::vector(watchers_))
            if (auto watcher = weak.lock())
                (*watcher)(has_);
    }

    Atom selection_ = None;
    Window holder_ = None;
    bool has_ = false;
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
