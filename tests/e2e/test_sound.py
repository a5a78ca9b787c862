"""The sound when its surroundings change: the sound server restarts, the copy in a host's window that has
the sound is killed on a movie whose pictures are muxed far ahead of their time, or is stopped."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from harness import REPO, PulseServer, binary, playing, wait_for
from hosts import HostWindow, heard, picture_fills, sink_inputs
from maker import CONVERT, ffmpeg

FILL = os.path.join(REPO, "maker", "fill_program.py")


@pytest.fixture
def runtime_dir():
    with tempfile.TemporaryDirectory(prefix="moviesaver-runtime-") as path:
        yield path


def in_a_host_window(xserver, launch, workdir, pulse, runtime_dir, left=20, exe=None):
    """A copy in a host's window of its own, its picture there; the copy, and where its panel is."""
    host = HostWindow(xserver, left, 20, 480, 360)
    player = launch(xserver, cwd=workdir, pulse=pulse, exe=exe, args=["--window-id", str(host.id)],
                    env={"XDG_RUNTIME_DIR": runtime_dir})
    return player, picture_fills(xserver, host)


def full_screen(xserver, launch, workdir, pulse, runtime_dir):
    return playing(launch, xserver, workdir, pulse=pulse)


PLACES = {"full screen": full_screen, "in a host's window": in_a_host_window}


def audible_within(pulse, seconds):
    """Whether the null sink gets sound above silence within the time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if pulse.record_rms(0.5) > 0.01:
            return True
    return False


@pytest.mark.parametrize("place", sorted(PLACES))
def test_the_sound_comes_back_after_the_sound_server_restarts(xserver, launch, workdir, runtime_dir, place):
    # A desktop starts its sound server again on the same socket when it crashes or is updated.
    own_pulse = PulseServer()
    try:
        player, bounds = PLACES[place](xserver, launch, workdir, own_pulse, runtime_dir)
        assert own_pulse.record_rms(1.0) > 0.01, "no sound before the restart"
        own_pulse.restart()
        assert audible_within(own_pulse, 5.0), "no sound from the new sound server within 5 s"
        assert [pid for pid, _ in sink_inputs(own_pulse)] == [player.pid]
        assert player.running()
        player.proc.send_signal(signal.SIGTERM)
        assert player.wait_exit() == 0
    finally:
        own_pulse.close()


# --- a flat movie, its pictures muxed far ahead of their time ------------------------------------------

SECONDS = 16


def made_program(folder, *inputs):
    """The program the maker makes of a movie that ffmpeg makes from `inputs` (its sources and filters)."""
    video, movie, program = (os.path.join(folder, name) for name in ("clip.mp4", "clip.mpg", "moviesaver-flat"))
    ffmpeg(*inputs, "-c:v", "libx264", "-pix_fmt", "yuv420p", video)
    for command in ([sys.executable, CONVERT, "--screen", "4:3", "--", video, movie],
                    [sys.executable, FILL, binary("moviesaver-template"), movie, program]):
        subprocess.run(command, check=True, capture_output=True, timeout=120)
    return program


@pytest.fixture(scope="module")
def flat_program():
    """The program carrying a flat, low-detail 320 x 240 movie made by the maker: a white bar that grows
    from the left across a plain picture, by a sixteenth of its width a second. Its pictures are so small
    that the muxer sends most of them many seconds ahead of their time."""
    folder = tempfile.mkdtemp(prefix="moviesaver-flat-")
    try:
        yield made_program(folder, "-f", "lavfi", "-i", f"color=c=0x203040:s=320x240:r=25:d={SECONDS}",
                           "-f", "lavfi", "-i", f"color=c=white:s=320x80:r=25:d={SECONDS}",
                           "-f", "lavfi", "-i", f"sine=f=440:d={SECONDS}:sample_rate=44100",
                           "-filter_complex", f"[0:v][1:v]overlay=x='-320+t*{320 // SECONDS}':y=80[v]",
                           "-map", "[v]", "-map", "2:a")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def bar(xserver, bounds):
    """How far across the panel the white bar reaches (0..1): how far into the movie the picture is."""
    left, top, width, height = bounds
    row = xserver.grab(left, top + height // 2, width, 1)[0]
    return sum(1 for pixel in row if min(pixel) > 160) / width


def bar_over(xserver, bounds, seconds, every=0.25):
    readings = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        readings.append(bar(xserver, bounds))
        time.sleep(every)  # the pace of the readings, not a wait for the program
    return readings


def one_heard(pulse, but=None):
    streams = heard(pulse)
    return streams if streams and len(streams) == 1 and streams != but else None


def test_a_copy_that_takes_the_sound_over_carries_on_from_its_picture_on_a_flat_movie(
        xserver, launch, workdir, pulse, runtime_dir, flat_program):
    wait_for(lambda: sink_inputs(pulse) == [], 10, "no streams left from earlier tests")
    copies = [in_a_host_window(xserver, launch, workdir, pulse, runtime_dir, left=20 + 500 * i, exe=flat_program)
              for i in range(2)]
    (holder,) = wait_for(lambda: one_heard(pulse), 20, "one stream on the sound server")
    (gone, _), (survivor, bounds) = sorted(copies, key=lambda copy: copy[0].pid != holder)
    # Taken over a few seconds in, where the pictures on the way are far ahead of their time.
    wait_for(lambda: 0.15 < bar(xserver, bounds) < 0.45, 20, "the survivor a few seconds into its movie")
    before = bar(xserver, bounds)
    gone.proc.send_signal(signal.SIGKILL)
    gone.wait_exit(5)
    # Watched closely while the survivor opens its movie again with sound: never a glimpse of
    # another picture (the movie's start, a place seconds ahead).
    glimpses = bar_over(xserver, bounds, 2.0, every=0.005)
    assert min(glimpses) > before - 0.05 and max(glimpses) < before + 0.25, \
        f"from {before:.2f} the picture showed {min(glimpses):.2f} to {max(glimpses):.2f}"
    wait_for(lambda: one_heard(pulse) == [survivor.pid], 5, "the sound taken over")
    readings = bar_over(xserver, bounds, 3.0)
    # On from the picture it was showing; and moving, not standing still.
    assert readings[-1] - readings[0] > 0.08, f"the picture stood still: {readings}"
    assert all(b >= a - 0.02 for a, b in zip(readings, readings[1:])), f"the picture went back: {readings}"
    assert pulse.record_rms(1.0) > 0.01, "no sound after the take-over"


CLIP_SECONDS = 3


@pytest.fixture
def flat_clip():
    """A short flat movie made by the maker, its streams starting well after zero: a white bar that
    grows across a plain picture in the movie's length, so the picture tells how far into a pass it is."""
    with tempfile.TemporaryDirectory(prefix="moviesaver-flat-clip-") as folder:
        yield made_program(folder, "-f", "lavfi", "-i", f"color=c=0x30a040:s=640x360:r=30:d={CLIP_SECONDS}",
                           "-f", "lavfi", "-i", f"color=c=white:s=640x120:r=30:d={CLIP_SECONDS}",
                           "-filter_complex", f"[0:v][1:v]overlay=x='-640+t*{640 / CLIP_SECONDS}':y=120[v]",
                           "-map", "[v]")


def test_a_flat_movie_starts_again_each_time_its_length_is_up(xserver, launch, workdir, pulse, flat_clip):
    player, bounds = playing(launch, xserver, workdir, pulse=pulse, exe=flat_clip)
    # Each restart as the screen shows it: the bar, grown across, starts again from the left. (The
    # reader of so small a file is back at its end before a look at its place could see it fall.)
    restarts, last = [], bar(xserver, bounds)

    def restarted():
        nonlocal last
        now = bar(xserver, bounds)
        if last > 0.7 and now < 0.3:
            restarts.append(time.monotonic())
        last = now
        return len(restarts) >= 4

    wait_for(restarted, 8 * CLIP_SECONDS, "four restarts of the movie on the screen", interval=0.01)
    passes = [round(b - a, 2) for a, b in zip(restarts, restarts[1:])]
    assert all(abs(length - CLIP_SECONDS) < 0.3 for length in passes), \
        f"passes of a {CLIP_SECONDS}-second movie: {passes} seconds"


# --- the copy with the sound stopped -------------------------------------------------------------------

def test_a_stopped_copy_loses_the_sound_to_another_and_defers_when_it_comes_back(
        xserver, launch, workdir, pulse, runtime_dir):
    wait_for(lambda: sink_inputs(pulse) == [], 10, "no streams left from earlier tests")
    copies = [in_a_host_window(xserver, launch, workdir, pulse, runtime_dir, left=20 + 500 * i)[0] for i in range(2)]
    (holder,) = wait_for(lambda: one_heard(pulse), 20, "one stream on the sound server")
    stopped, other = sorted(copies, key=lambda copy: copy.pid != holder)
    stopped.proc.send_signal(signal.SIGSTOP)
    try:
        # The stopped copy's stream stays on the server, silent; the other's joins it within a few seconds.
        wait_for(lambda: other.pid in [pid for pid, _ in sink_inputs(pulse)], 8, "the other copy to take the sound")
        assert audible_within(pulse, 3.0), "no sound while the copy with it is stopped"
    finally:
        stopped.proc.send_signal(signal.SIGCONT)
    # Back, it finds the sound taken and plays on without it.
    wait_for(lambda: one_heard(pulse) == [other.pid], 5, "the copy that came back to leave the sound")
    assert audible_within(pulse, 3.0)
    assert stopped.running() and other.running()
    for player in copies:
        player.proc.send_signal(signal.SIGTERM)
        assert player.wait_exit(5) == 0
