"""Native on Wayland, when nobody can see it, it stops: its output powered off, as the compositor
tells through wlroots' output power management, or its surface no longer drawn. It decodes nothing
and sends no sound then; powered on again, it goes on from where it was, picture and sound."""
import os
import shutil
import time

import pytest

from compositors import Shot, Weston, read_ppm
from harness import BUILD, WORKING_FILE, PictureRestartWatch, preload, wait_for
from test_unseen import SILENCE, UNSEEN_CPU, unseen_costs
from test_wayland import panel_pixels, pulse_for_user, start_on, sway  # noqa: F401

pytestmark = pytest.mark.skipif(shutil.which("sway") is None or shutil.which("grim") is None,
                                reason="sway and grim are not installed (scripts/deps.sh test installs them)")


class PoweredOff:
    """The output's power as the compositor tells the program, off then on again. Headless sway
    cannot power an output off (wlroots' headless outputs refuse to be disabled: `swaymsg output
    HEADLESS-1 dpms off` fails), so the compositor's word comes from a stand-in loaded into the
    program, set by the test."""

    def __init__(self, folder):
        self.file = os.path.join(folder, "power")
        self.set("on")

    def set(self, word):
        with open(self.file, "w") as f:
            f.write(word)
        os.chmod(self.file, 0o644)

    def hide(self):
        self.set("off")

    def show(self):
        self.set("on")


class ScreenRestartWatch(PictureRestartWatch):
    """Sees the movie start again by its picture on the compositor's output: the file's reading is
    no measure of where the pass is once it has paused, as the reader fills its buffers meanwhile."""

    def __init__(self, compositor, bounds):
        super().__init__(None, bounds)
        self.sway = compositor

    def signature(self, columns=8, rows=6):
        left, top, width, height = self.bounds
        result = self.sway.run(["grim", "-g", f"{left},{top} {width}x{height}", "-t", "ppm", "-"])
        assert result.returncode == 0, result.stderr.decode(errors="replace")
        shot = Shot(*read_ppm(result.stdout))
        return [shot.pixel(shot.width * (2 * i + 1) // (2 * columns), shot.height * (2 * j + 1) // (2 * rows))
                for j in range(rows) for i in range(columns)]


@pytest.fixture
def power(sway):  # noqa: F811
    """The stand-in and its file where the compositor's user can read them."""
    folder = os.path.join(sway.dir, "power")
    os.mkdir(folder)
    os.chmod(folder, 0o755)
    probe = os.path.join(folder, "libwayland_power_probe.so")
    shutil.copyfile(os.path.join(BUILD, "tests", "libwayland_power_probe.so"), probe)
    os.chmod(probe, 0o755)
    level = PoweredOff(folder)
    yield level, {"LD_PRELOAD": preload(probe), "MOVIESAVER_PROBE_POWER_FILE": level.file}


def test_its_output_powered_off_pauses_it_and_powered_on_it_goes_on(sway, pulse_for_user, power):  # noqa: F811
    level, env = power
    proc = start_on(sway, "HEADLESS-1", env={"PULSE_SERVER": pulse_for_user.server, **env})
    bounds = panel_pixels(sway, "HEADLESS-1")
    watch = ScreenRestartWatch(sway, bounds)
    watch.wait(2, 30)
    period = watch.times[1] - watch.times[0]
    wait_for(lambda: watch.poll() and time.monotonic() - watch.times[-1] >= 1.0, 5, "a second into a pass")
    played = time.monotonic() - watch.times[-1]

    level.hide()
    wait_for(lambda: pulse_for_user.record_rms(0.2) < SILENCE, 5, "the sound to stop")
    cost, sound = unseen_costs(proc, pulse_for_user)
    assert sound < SILENCE, f"sound while its output is off: RMS {sound:.4f}"
    assert cost < UNSEEN_CPU, f"{cost:.4f} CPU seconds a second while its output is off"
    restarts = watch.poll()

    # The pass goes on from where it was: the next restart comes once what was left of it has
    # played. The watch looks closely until then, as a late look would see the restart late.
    level.show()
    shown_at = time.monotonic()
    watch.wait(restarts + 1, 20)
    left = watch.times[-1] - shown_at
    expected = period - played
    assert expected - 0.6 <= left <= expected + 0.6, \
        f"the pass went on for {left:.2f}s after the output came on; {expected:.2f}s of it were left"
    before = sway.screenshot("HEADLESS-1").crop_signature(bounds)
    wait_for(lambda: sway.screenshot("HEADLESS-1").crop_signature(bounds) != before, 5, "the picture moving")
    assert pulse_for_user.record_rms(1.0) > 0.01, "no sound once its output is on again"
    assert proc.poll() is None


@pytest.fixture
def sleepy_weston():
    """Headless weston that puts its output to sleep after 5 s without input, and then draws nothing."""
    if shutil.which("weston") is None:
        pytest.fail("weston is not installed (scripts/deps.sh test installs it)")
    compositor = Weston(800, 600, idle_time=5)
    yield compositor
    compositor.close()


def test_its_surface_no_longer_drawn_pauses_it(sleepy_weston, pulse_for_user):  # noqa: F811
    """The frame requests go unanswered once weston sleeps. (Only input wakes weston, and input ends
    the program: the way back, a frame answered again, is not seen here.)"""
    proc = sleepy_weston.program(env={"PULSE_SERVER": pulse_for_user.server})
    wait_for(lambda: os.path.exists(os.path.join(proc.workdir, WORKING_FILE)), 20, "the working file")
    assert pulse_for_user.record_rms(1.0) > 0.01, "no sound while it plays"
    wait_for(lambda: pulse_for_user.record_rms(0.2) < SILENCE, 10, "the sound to stop once weston sleeps")
    cost, sound = unseen_costs(proc, pulse_for_user)
    assert sound < SILENCE, f"sound while weston draws nothing: RMS {sound:.4f}"
    assert cost < UNSEEN_CPU, f"{cost:.4f} CPU seconds a second while weston draws nothing"
    assert proc.poll() is None
