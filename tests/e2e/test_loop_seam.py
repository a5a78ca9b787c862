"""The restart has no seam: a movie whose sound is a steady tone from its first picture to its last
plays on through every restart without a gap or a dip in the sound (and, made by the maker, without
a click), and a movie whose every picture
is a grey of its own shows its last picture for no longer than two pictures' time, and never black,
before its first comes back."""
import array
import os
import statistics
import subprocess
import sys
import time
import types

import pytest

from harness import BUILD, REPO, movie_shows, wait_for
from maker import CONVERT
from virtual_display import is_black, rms

SECONDS = 3
RATE = 25


# Who lays the movie out: ffmpeg's own muxer, or the maker (as every movie a user makes is). Only
# the maker's sound is made to loop: ffmpeg's last sound frame ends in a few milliseconds of silence.
MUXERS = ["ffmpeg", "maker"]


@pytest.fixture(scope="module", params=MUXERS)
def tone_program(request, tmp_path_factory):
    """A program carrying a three-second movie with a 441 Hz tone as long as its pictures (a whole
    number of periods, so that the tone itself loops without a seam)."""
    folder = tmp_path_factory.mktemp("moviesaver-tone")
    movie = os.path.join(folder, "tone.mpg")
    sources = ["-f", "lavfi", "-i", f"testsrc=d={SECONDS}:r=25:s=352x288", "-f", "lavfi", "-i",
               f"sine=f=441:d={SECONDS}:sample_rate=44100"]
    if request.param == "ffmpeg":
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *sources, "-c:v", "mpeg1video", "-b:v", "1500k",
                        "-c:a", "mp2", "-b:a", "224k", "-f", "mpeg", movie], check=True, timeout=120)
    else:
        video = os.path.join(folder, "tone.mkv")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *sources, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-c:a", "flac", video], check=True, timeout=120)
        subprocess.run([sys.executable, CONVERT, video, movie], check=True, capture_output=True, timeout=300)
    program = os.path.join(folder, "moviesaver-tone")
    subprocess.run(["python3", os.path.join(REPO, "maker", "fill_program.py"),
                    os.path.join(BUILD, "moviesaver-template"), movie, program], check=True, capture_output=True,
                   timeout=60)
    return types.SimpleNamespace(path=program, made_to_loop=request.param == "maker")


def test_the_sound_goes_on_through_every_restart_without_a_dip(xserver, launch, workdir, pulse, tone_program):
    player = launch(xserver, exe=tone_program.path, cwd=workdir, pulse=pulse)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    # The first picture shows before the sound server has taken any sound (the start's own timing
    # is another test's): the restarts are heard from once the sound flows.
    wait_for(lambda: pulse.record_rms(0.1) > 0.05, 10, "the tone at the sound server")
    # Over four restarts, in stretches of 10 ms; the recording's own first and last few go.
    sound = pulse.record(4 * SECONDS + 1)
    stretch = 441 * 4
    levels = [rms(sound[i:i + stretch]) for i in range(0, len(sound) - stretch + 1, stretch)][5:-5]
    median = statistics.median(levels)
    assert median > 0.05, "the tone did not reach the sound server"
    dips = [round((i + 5) * 0.01, 2) for i, level in enumerate(levels) if level < median / 2]
    assert not dips, f"the sound fell below half its level ({median:.3f}) at {dips} s"
    if tone_program.made_to_loop:
        # No click: in no 10 ms stretch a step between two samples steeper than the tone's own
        # steepest (the median stretch's), with a little room for the sound server's resampling.
        left = array.array("h", sound[:len(sound) // 4 * 4])[::2]
        steps = [max(abs(left[i + 1] - left[i]) for i in range(start, start + 440))
                 for start in range(441 * 5, len(left) - 441 * 6, 441)]
        tone_step = statistics.median(steps)
        clicks = [round((k + 5) * 0.01, 2) for k, step in enumerate(steps) if step > 1.5 * tone_step]
        assert not clicks, f"a click (a step {max(steps) / tone_step:.1f} times the tone's own) at {clicks} s"
    assert player.running()


# The picture's grey climbs two luma steps a picture from 40: its last and its first differ by 148.
FIRST_LUMA, LUMA_STEP = 40, 2


@pytest.fixture(scope="module")
def grey_program(tmp_path_factory):
    """A program carrying a silent three-second movie whose every picture is a flat grey of its own."""
    folder = tmp_path_factory.mktemp("moviesaver-greys")
    movie = os.path.join(folder, "greys.mpg")
    picture = (f"color=c=black:s=352x288:r={RATE}:d={SECONDS},"
               f"geq=lum='{FIRST_LUMA}+{LUMA_STEP}*N':cb=128:cr=128")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
                    f"anullsrc=r=44100:cl=stereo:d={SECONDS}", "-t", str(SECONDS), "-c:v", "mpeg1video", "-q:v", "2",
                    "-c:a", "mp2", "-f", "mpeg", movie], check=True, timeout=120)
    program = os.path.join(folder, "moviesaver-greys")
    subprocess.run(["python3", os.path.join(REPO, "maker", "fill_program.py"),
                    os.path.join(BUILD, "moviesaver-template"), movie, program], check=True, capture_output=True,
                   timeout=60)
    return program


def greys_shown(xserver, point, seconds):
    """The pictures shown at the point, read as often as the server answers: the time each grey was
    first seen and its red, for each change of the grey; and whether any was black."""
    x, y = point
    shown, black = [], False
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pixel = xserver.root.get_image(x, y, 1, 1, 2, 0xFFFFFFFF).data
        black = black or is_black(tuple(pixel[:3]), 8)
        if not shown or abs(shown[-1][1] - pixel[2]) > 1:
            shown.append((time.monotonic(), pixel[2]))
    return shown, black


def red_of(luma):
    return round((luma - 16) * 255 / 219)


def test_the_picture_goes_from_the_last_to_the_first_without_a_held_or_black_picture(xserver, launch, workdir,
                                                                                      grey_program):
    player = launch(xserver, exe=grey_program, cwd=workdir)
    left, top, width, height = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, (left, top, width, height)), 30, "the movie on the screen")
    shown, black = greys_shown(xserver, (left + width // 2, top + height // 2), 3 * SECONDS + 0.5)
    assert not black, "a black picture between the movie's"
    restarts = [k for k in range(1, len(shown)) if shown[k - 1][1] - shown[k][1] > 60]
    assert len(restarts) >= 2, f"{len(restarts)} restarts seen in {3 * SECONDS} s"
    for k in restarts:
        assert abs(shown[k][1] - red_of(FIRST_LUMA)) <= 3, f"the pass started again at red {shown[k][1]}, not its first"
        held = shown[k][0] - shown[k - 1][0]
        assert held <= 2 / RATE, f"the last picture stayed {held * 1000:.0f} ms at the restart"
    assert player.running()
