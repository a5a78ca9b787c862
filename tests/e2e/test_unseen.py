"""When nobody can see it, it stops: covered whole, taken off the screen, its monitor powered down, or
in a host's window that is covered or taken off the screen; it decodes nothing and sends no sound
then. Seen again, it goes on from where it was, picture and sound. It never keeps the display awake."""
import os
import subprocess
import tempfile
import time

import pytest
from Xlib import X
from Xlib.ext import screensaver

from harness import (BUILD, PictureRestartWatch, binary, cover, movie_shows, panel_in, preload, rms, temporary_folder,
                     wait_for)
from hosts import HostWindow, player_form

# Over a few seconds unseen: the restart poll's ticks are all that runs. Seen, it spends 0.03-0.04.
UNSEEN_CPU = 0.015
# No sound at all: a corked stream sends nothing to the null sink.
SILENCE = 0.001


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def unseen_costs(player, pulse, seconds=3.0):
    """The player's CPU seconds per second and the sound's level over a few seconds."""
    before, start = cpu_seconds(player.pid), time.monotonic()
    sound = pulse.record(seconds)
    return (cpu_seconds(player.pid) - before) / (time.monotonic() - start), rms(sound)


class Covered:
    """A window over the whole screen, then gone."""

    def __init__(self, xserver, window):
        self.x = xserver

    def hide(self):
        self.window = cover(self.x, 0, 0, self.x.width, self.x.height)

    def show(self):
        self.window.destroy()
        self.x.d.sync()


class Unmapped:
    """The window taken off the screen (as iconifying does), then back."""

    def __init__(self, xserver, window):
        self.x, self.window = xserver, window

    def hide(self):
        self.window.unmap()
        self.x.d.sync()

    def show(self):
        self.window.map()
        self.x.d.sync()


class PoweredDown:
    """The monitor's power level as the DPMS extension tells it, off then on again."""

    def __init__(self, level_file):
        self.file = level_file

    def set(self, word):
        with open(self.file, "w") as f:
            f.write(word)

    def hide(self):
        self.set("off")

    def show(self):
        self.set("on")


@pytest.fixture
def dpms():
    """The program's view of the monitor's power, set by the test: no headless X server has DPMS, so
    the extension's answers come from a stand-in loaded ahead of libXext."""
    with temporary_folder("moviesaver-dpms-", 0o700) as folder:
        level = PoweredDown(os.path.join(folder, "level"))
        level.set("on")
        env = {"LD_PRELOAD": preload(os.path.join(BUILD, "tests", "libdpms_probe.so")),
               "MOVIESAVER_PROBE_DPMS_FILE": level.file}
        yield level, env


def check_pauses_and_goes_on(xserver, pulse, player, bounds, hiding, notice=0.3):
    """Hidden: no sound and next to no CPU. Seen again: the picture moves, the sound is back, and the
    pass goes on from where it was: the next restart comes when what was left of the pass has played.
    `notice` is how long the program may take to see that it is hidden or seen."""
    watch = PictureRestartWatch(xserver, bounds)
    watch.wait(2, 20)
    period = watch.times[1] - watch.times[0]
    wait_for(lambda: watch.poll() and time.monotonic() - watch.times[-1] >= 1.0, 5, "a second into a pass")
    hidden_at = time.monotonic()
    played = hidden_at - watch.times[-1]
    hiding.hide()
    wait_for(lambda: pulse.record_rms(0.2) < SILENCE, 5, "the sound to stop")
    cost, level = unseen_costs(player, pulse)
    assert level < SILENCE, f"sound while nobody can see it: RMS {level:.4f}"
    assert cost < UNSEEN_CPU, f"{cost:.4f} CPU seconds a second while nobody can see it"

    restarts = len(watch.times)
    hiding.show()
    shown_at = time.monotonic()
    watch.wait(restarts + 1, 20)
    left = watch.times[-1] - shown_at
    expected = period - played
    assert expected - 0.35 - notice <= left <= expected + 0.35 + notice, \
        f"the pass went on for {left:.2f}s after it was seen again; {expected:.2f}s of it were left"
    assert pulse.record_rms(1.0) > 0.01, "no sound once it can be seen again"
    assert player.running()


@pytest.mark.parametrize("hiding", [Covered, Unmapped], ids=["covered whole", "unmapped"])
def test_unseen_it_pauses_and_seen_it_goes_on_from_where_it_was(xserver, launch, workdir, pulse, hiding):
    player = launch(xserver, cwd=workdir, pulse=pulse)
    main = player.main_window(30)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    check_pauses_and_goes_on(xserver, pulse, player, bounds, hiding(xserver, main))


def test_a_monitor_powered_down_pauses_it_and_powered_up_it_goes_on(xserver, launch, workdir, pulse, dpms):
    level, env = dpms
    player = launch(xserver, cwd=workdir, pulse=pulse, env=env)
    player.main_window(30)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    # The power is looked at about once a second.
    check_pauses_and_goes_on(xserver, pulse, player, bounds, level, notice=1.1)


class HostCovered:
    def __init__(self, xserver, host):
        self.x, self.host = xserver, host

    def hide(self):
        left, top, width, height = self.host.bounds()
        self.window = cover(self.x, left, top, width, height)

    def show(self):
        self.window.destroy()
        self.x.d.sync()


class HostUnmapped:
    def __init__(self, xserver, host):
        self.x, self.host = xserver, host

    def hide(self):
        self.host.window.unmap()
        self.x.d.sync()

    def show(self):
        self.host.window.map()
        self.x.d.sync()


@pytest.mark.parametrize("hiding", [HostCovered, HostUnmapped], ids=["covered", "unmapped"])
def test_in_a_hosts_window_it_pauses_while_that_window_is_hidden(xserver, launch, workdir, pulse, hiding):
    host = HostWindow(xserver, 100, 60, 640, 400)
    with tempfile.TemporaryDirectory(prefix="moviesaver-runtime-") as runtime:
        player = launch(xserver, cwd=workdir, pulse=pulse, args=["--window-id", hex(host.id)],
                        env={"XDG_RUNTIME_DIR": runtime, "TMPDIR": runtime})
        player_form(xserver, host)
        bounds = panel_in(*host.bounds())
        wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie in the host's window")
        check_pauses_and_goes_on(xserver, pulse, player, bounds, hiding(xserver, host))
        player.stop()


def test_playing_keeps_nothing_awake_the_server_s_screen_saver_comes_on(xserver, launch, workdir, pulse):
    xserver.d.set_screen_saver(4, 0, X.DefaultBlanking, X.DefaultExposures)
    xserver.d.sync()
    player = launch(xserver, cwd=workdir, pulse=pulse)
    player.main_window(30)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    started = time.monotonic()
    wait_for(lambda: xserver.root.screensaver_query_info().state == screensaver.StateOn, 10,
             "the server's screen saver to come on")
    # The idle time counts from the last input, before the program started.
    assert time.monotonic() - started < 7.0
    assert player.running()


def test_no_call_keeps_the_display_awake():
    """Nothing in the program resets, suspends or changes the screen saver or the monitor's power."""
    symbols = subprocess.run(["nm", "-D", "--undefined-only", binary("moviesaver")], capture_output=True, text=True,
                             check=True).stdout.split()
    keeping_awake = {"XResetScreenSaver", "XForceScreenSaver", "XSetScreenSaver", "XScreenSaverSuspend",
                     "XActivateScreenSaver", "DPMSDisable", "DPMSEnable", "DPMSForceLevel", "DPMSSetTimeouts"}
    assert keeping_awake.isdisjoint(symbols)
