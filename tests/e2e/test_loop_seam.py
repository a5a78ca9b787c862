"""The restart has no seam: a movie whose sound is a steady tone from its first picture to its last
plays on through every restart without a gap or a dip in the sound."""
import os
import statistics
import subprocess
import sys

import pytest

from harness import BUILD, REPO, movie_shows, wait_for
from maker import CONVERT

SECONDS = 3


# Who lays the movie out: ffmpeg's own muxer, or the maker (as every movie a user makes is).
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
    return program


def test_the_sound_goes_on_through_every_restart_without_a_dip(xserver, launch, workdir, pulse, tone_program):
    player = launch(xserver, exe=tone_program, cwd=workdir, pulse=pulse)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    # Over four restarts, in stretches of 10 ms; the recording's own first and last few go.
    levels = pulse.record_levels(4 * SECONDS + 1, 0.01)[5:-5]
    median = statistics.median(levels)
    assert median > 0.05, "the tone did not reach the sound server"
    dips = [round((i + 5) * 0.01, 2) for i, level in enumerate(levels) if level < median / 2]
    assert not dips, f"the sound fell below half its level ({median:.3f}) at {dips} s"
    assert player.running()
