"""The movie make-saver makes is true to the video: its colours whatever colour matrix the video was
coded with and at every size of movie, on the Linux program and under Wine; its sound in step with the
picture where the video's sound starts late; a mono sound at its own level in both channels."""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import pytest

from harness import XServer, movie_shows, panel_in, wait_for
from maker import BARS, CONVERT, bar_colours, ffmpeg, make_bars, run_make_saver

pytestmark = pytest.mark.plain_build_only

SCREEN = (1920, 1080)
PANEL = panel_in(0, 0, *SCREEN)
# How far a colour on the screen may be from the video's, in each channel.
COLOUR_TOLERANCE = 12


@pytest.fixture(scope="module")
def bars():
    """The four bars in a 1080p video of each kind of tag: {tag: path}."""
    folder = tempfile.mkdtemp(prefix="make-saver-bars-")
    videos = {}
    for tag in ("bt709", "bt601", "untagged"):
        videos[tag] = os.path.join(folder, f"bars-{tag}.mp4")
        make_bars(videos[tag], tag)
    yield videos
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def out():
    path = tempfile.mkdtemp(prefix="make-saver-fidelity-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def off_colours(shown):
    return [(want, got) for want, got in zip(BARS, shown) if any(abs(a - b) > COLOUR_TOLERANCE
                                                                 for a, b in zip(want, got))]


def check_bars_shown(video, size, out, xserver, launch, workdir):
    """The video made into the Linux program, which shows its bars in their colours."""
    result = run_make_saver([video, "--for", "linux", "--name", "bars", "-o", out]
                            + (["--size", "vcd"] if size == "vcd" else []), cwd=out)
    assert result.returncode == 0, result.stderr
    player = launch(xserver, exe=os.path.join(out, "bars"), cwd=workdir)
    assert player.panel_bounds() == PANEL
    wait_for(lambda: movie_shows(xserver, PANEL), 20, "the movie on the screen")
    shown = bar_colours(xserver.screenshot(*PANEL))
    assert not off_colours(shown), f"bars shown as {shown}, not {BARS}"
    xserver.key("space")
    assert player.wait_exit() == 0


@pytest.mark.parametrize("xserver", [SCREEN], indirect=True)
@pytest.mark.parametrize("size", ["default", "vcd"])
@pytest.mark.parametrize("tag", ["bt709", "bt601", "untagged"])
def test_the_colours_are_the_videos_whatever_its_colour_matrix_and_the_movies_size(
        tag, size, bars, out, xserver, launch, workdir):
    check_bars_shown(bars[tag], size, out, xserver, launch, workdir)


# Without the server's stretching, the media library's own converter makes the pixels.
def test_the_colours_are_the_videos_where_the_server_cannot_stretch(bars, out, launch, workdir):
    xserver = XServer(*SCREEN, options=("-extension", "RENDER"))
    try:
        check_bars_shown(bars["bt709"], "default", out, xserver, launch, workdir)
    finally:
        xserver.close()


# Wine's MCI plays the movie through its own filter graph, which decodes with this machine's GStreamer.
@pytest.mark.windows
def test_the_windows_program_shows_the_videos_colours_under_wine(bars, out, xserver, wine, workdir):
    result = run_make_saver([bars["bt709"], "--for", "windows64", "--name", "bars", "--size", "vcd", "-o", out],
                            cwd=out)
    assert result.returncode == 0, result.stderr
    exe = os.path.join(workdir, "bars-64.exe")
    shutil.copy(os.path.join(out, "bars-64.exe"), exe)
    player = wine(xserver, cwd=workdir, exe=exe)
    player.main_window(30)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    shown = bar_colours(xserver.screenshot(*bounds))
    assert not off_colours(shown), f"bars shown as {shown}, not {BARS}"
    xserver.key("Escape")
    assert player.wait_exit(15) == 0


# --- the sound --------------------------------------------------------------------------------------
def convert(video, movie, *options):
    result = subprocess.run([sys.executable, CONVERT, *options, "--", video, movie], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=300)
    assert result.returncode == 0, result.stderr


def samples(path, channels, rate=48000):
    """The sound of a file as 16-bit samples, channels interleaved."""
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + path, "-map", "0:a", "-ac",
                          str(channels), "-ar", str(rate), "-f", "s16le", "-"], capture_output=True, check=True,
                         timeout=60).stdout
    return struct.unpack(f"<{len(pcm) // 2}h", pcm[:len(pcm) // 2 * 2])


def sound_start(movie, rate=48000):
    """When the movie's sound first rises above a whisper, in seconds from its first picture."""
    streams = json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", "file:" + movie],
                                        capture_output=True, text=True, check=True, timeout=60).stdout)["streams"]
    start = {s["codec_type"]: float(s["start_time"]) for s in streams}
    first = next(i for i, s in enumerate(samples(movie, 1, rate)) if abs(s) > 0.05 * 32768)
    return start["audio"] + first / rate - start["video"]


@pytest.mark.parametrize("offset, size", [(2.0, "default"), (0.28, "default"), (2.0, "vcd")])
def test_a_sound_that_starts_after_the_picture_starts_after_it_in_the_movie(offset, size, out):
    tone, video, movie = (os.path.join(out, name) for name in ("tone.wav", "late.mp4", "late.mpg"))
    ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=2:sample_rate=48000", tone)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=5", "-itsoffset", str(offset), "-i", tone,
           "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", video)
    convert(video, movie, *(["--size", "vcd"] if size == "vcd" else []))
    frame = 1 / (25 if size == "vcd" else 30)
    starts = sound_start(movie)
    assert abs(starts - offset) <= frame, f"the sound starts at {starts:.3f} s, not {offset} s"


def level(values):
    """RMS level in dB of full scale, of the middle half of the samples."""
    middle = values[len(values) // 4:len(values) * 3 // 4]
    return 20 * math.log10(math.sqrt(sum(v * v for v in middle) / len(middle)) / 32768)


def test_a_mono_sound_plays_at_its_own_level_in_both_channels(out):
    video, movie = os.path.join(out, "mono.mp4"), os.path.join(out, "mono.mpg")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=3", "-f", "lavfi", "-i", "sine=f=440:d=3:sample_rate=48000",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1", video)
    convert(video, movie)
    own = level(samples(video, 1))
    both = samples(movie, 2)
    for channel in (0, 1):
        heard = level(both[channel::2])
        assert abs(heard - own) <= 1, f"channel {channel} at {heard:.1f} dB, the video's sound at {own:.1f} dB"
