"""The movie's sound flows through the loop's seam: decoded on from its last frame into its first, as
a player that restarts without a seam plays it, it keeps its level and makes no click, both for a
tone that loops by itself and for one whose end does not meet its start."""
import os
import statistics
import subprocess
import sys

import pytest

from maker import CONVERT, ffmpeg

import check_movie

# The maker alone, in Python: nothing of the player to run under the sanitizers.
pytestmark = pytest.mark.plain_build_only

RATE = 48000
SECONDS = 3
WINDOW = RATE // 100     # 10 ms
NEAR = RATE // 10        # what is looked at on each side of a seam
PASSES = 3

# The sound of each video: a 440 Hz tone of a whole number of periods, which loops by itself; and
# one that starts and stops at other phases, louder at its end than at its start. Stored losslessly:
# a lossy coder's own last frame would be heard in the seam.
TONES = {
    "steady": "0.5*sin(2*PI*440*t)",
    "unmet": f"(0.3+0.3*t/{SECONDS})*sin(2*PI*437*t+1.3)",
}


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return str(tmp_path_factory.mktemp("seam"))


def looped_sound(movie):
    """The movie's sound decoded on through PASSES passes of its Layer II frames, one after the other
    with no new start of the decoder; mono samples, and the length of a pass."""
    frames = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + movie, "-map", "0:a", "-c", "copy",
                             "-f", "mp2", "-"], capture_output=True, check=True, timeout=60).stdout
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "mp3", "-i", "-", "-ac", "1", "-f", "s16le", "-"],
                         input=frames * PASSES, capture_output=True, check=True, timeout=60).stdout
    samples = memoryview(pcm).cast("h")
    return samples, len(samples) // PASSES


def level(samples, at):
    window = samples[at:at + WINDOW]
    return (sum(s * s for s in window) / len(window)) ** 0.5


def largest_step(samples, lo, hi):
    return max(abs(samples[i + 1] - samples[i]) for i in range(lo, hi - 1))


@pytest.mark.parametrize("tone", sorted(TONES))
def test_the_sound_goes_on_through_the_seam_without_a_dip_or_a_click(folder, tone):
    video, movie = os.path.join(folder, f"{tone}.mkv"), os.path.join(folder, f"{tone}.mpg")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=s=320x180:r=30:d={SECONDS}", "-f", "lavfi", "-i",
           f"aevalsrc='{TONES[tone]}':s={RATE}:d={SECONDS}", "-c:v", "libx264", "-preset", "ultrafast",
           "-pix_fmt", "yuv420p", "-c:a", "flac", video)
    result = subprocess.run([sys.executable, CONVERT, "--", video, movie], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=300)
    assert result.returncode == 0, result.stderr
    with open(movie, "rb") as f:
        summary = check_movie.check(f.read(), False, "any")
    # As long as the picture, sample for sample: 90 pictures at 30/s are 125 frames of 1152 samples.
    assert summary["pictures"] == 90 and summary["audio_frames"] * 1152 == SECONDS * RATE
    samples, length = looped_sound(movie)
    assert length == SECONDS * RATE
    # The second pass away from its seams: the sound's own level, and its own steepest step (the
    # tone is loudest right at its end).
    median = statistics.median(level(samples, at) for at in range(length + NEAR, 2 * length - NEAR, WINDOW))
    assert median > 0.1 * 32768, "the tone is not in the movie"
    own_step = largest_step(samples, length + WINDOW, 2 * length - WINDOW)
    for seam in range(length, PASSES * length, length):
        dips = [round((at - seam) / RATE * 1000, 1) for at in range(seam - NEAR, seam + NEAR, WINDOW // 8)
                if level(samples, at) < median / 2]
        assert not dips, f"the sound falls below half its level at {dips} ms from the seam at {seam / RATE:g} s"
        step = largest_step(samples, seam - WINDOW, seam + WINDOW)
        assert step <= own_step, f"a click at the seam at {seam / RATE:g} s: a step of {step} (the tone's {own_step})"
