"""The movie make-saver makes from a user's video: as sharp as a 720p picture (or the video's own size),
a grainy video's detail kept on a 1080p screen's panel, at the video's own frame rate, sound at its own
rate and as long as the picture; any video ffmpeg reads is carried at every screen shape, also in the
Video-CD stream of `--size vcd`. Names that look like options, files that are not videos' files, a full
temporary folder and a sound track that runs on are each met as a user meets them."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

from harness import PANELS, check_picture_fills_exactly, movie_shows, wait_for
from maker import CONVERT, ffmpeg, run_make_saver

import check_movie

pytestmark = pytest.mark.plain_build_only


def probe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", "file:" + path],
                       capture_output=True, text=True, check=True, timeout=60)
    return json.loads(r.stdout)["streams"]


def convert(video, movie, *options, cwd=None, env=None):
    return subprocess.run([sys.executable, CONVERT, *options, "--", video, movie], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, cwd=cwd, env=env, timeout=300)


def checked(movie, layout=None):
    with open(movie, "rb") as f:
        return check_movie.check(f.read(), False, layout)


PLAY = """
import sys
import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst
Gst.init(None)
play = Gst.ElementFactory.make("playbin")
play.set_property("uri", Gst.filename_to_uri(sys.argv[1]))
for sink in ("video-sink", "audio-sink"):
    fake = Gst.ElementFactory.make("fakesink")
    fake.set_property("sync", False)
    play.set_property(sink, fake)
play.set_state(Gst.State.PLAYING)
message = play.get_bus().timed_pop_filtered(100 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
play.set_state(Gst.State.NULL)
if message is None or message.type != Gst.MessageType.EOS:
    sys.exit(message.parse_error()[0].message if message else "no end of stream")
"""


def plays_to_its_end(movie):
    """GStreamer's playbin (the player's own decoders) decodes the whole movie to its end."""
    r = subprocess.run(["/usr/bin/python3", "-c", PLAY, movie], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr


@pytest.fixture
def folder():
    path = tempfile.mkdtemp(prefix="make-saver-movie-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


# --- a 1080p phone video becomes a 720p movie at its own rate, and the programs play it --------------
@pytest.fixture(scope="module")
def phone():
    """A 1080p 30/s H.264 video with AAC sound, made into the Linux and 64-bit Windows programs once:
    (the output folder, make-saver's run)."""
    folder = tempfile.mkdtemp(prefix="make-saver-phone-")
    video = os.path.join(folder, "phone.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=3", "-f", "lavfi",
           "-i", "sine=f=440:d=3:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-shortest", video)
    result = run_make_saver([video, "--for", "linux,windows64", "-o", os.path.join(folder, "out")], cwd=folder)
    yield os.path.join(folder, "out"), result
    shutil.rmtree(folder, ignore_errors=True)


def test_a_1080p_video_becomes_a_720p_movie_at_its_30_pictures_a_second_that_plays_with_sound(
        phone, xserver, launch, workdir, pulse):
    out, result = phone
    assert result.returncode == 0, result.stderr
    movie = os.path.join(out, "phone.mpg")
    summary = checked(movie, "any")
    assert (summary["width"], summary["height"]) == (1280, 720)
    assert summary["frame_rate"] == (30, 1) and summary["pictures"] == 90
    assert summary["sample_rate"] == 48000
    picture, sound = probe(movie)
    assert picture["codec_name"] == "mpeg1video" and sound["codec_name"] == "mp2" and sound["channels"] == 2
    assert "1280 x 720 at 30/s" in result.stderr

    player = launch(xserver, exe=os.path.join(out, "phone"), cwd=workdir, pulse=pulse)
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    check_picture_fills_exactly(xserver, bounds)
    assert pulse.record_rms(1.5) > 0.01, "no sound reached the sound server"
    xserver.key("space")
    assert player.wait_exit() == 0


@pytest.mark.windows
def test_the_64_bit_windows_program_plays_the_720p_movie_in_its_panel_under_wine(phone, xserver, wine, workdir):
    out, result = phone
    assert result.returncode == 0, result.stderr
    if not os.path.exists(os.path.join(out, "phone-64.exe")):
        from conftest import need_windows
        need_windows("win64")
        pytest.fail(f"no phone-64.exe was made: {result.stderr}")
    exe = os.path.join(workdir, "phone-64.exe")
    shutil.copy(os.path.join(out, "phone-64.exe"), exe)
    player = wine(xserver, cwd=workdir, exe=exe)
    player.main_window(30)
    bounds = player.panel_bounds(30)
    assert bounds == PANELS[(1366, 768)]
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie in the panel")
    check_picture_fills_exactly(xserver, bounds)
    xserver.key("Escape")
    assert player.wait_exit(15) == 0


# --- a grainy video keeps its detail ---------------------------------------------------------------
# Two seconds of 1080p that is hard for the encoder everywhere, as film grain is: a test picture under
# a Game of Life whose cells change ten times a second, grain in every picture and a line of text
# crossing it; as a camera's H.264 at CRF 22 (one thread, so that every machine makes the same video).
GRAINY = ("testsrc2=s=1920x1080:r=30:d=2[a];"
          "life=s=320x180:r=10:ratio=0.15:mold=10:seed=1:death_color=black:mold_color=0x806040,fps=30,"
          "scale=1920x1080:flags=neighbor[l];"
          "[a][l]blend=all_mode=normal:all_opacity=0.25,noise=alls=5:allf=t+u:all_seed=1,"
          "drawtext=text='moviesaver 0123456789':fontsize=64:fontcolor=white:x=w-mod(t*240\\,w+tw):y=h*0.7,"
          "format=yuv420p")
# The panel of a 1920 x 1080 screen, where a 720p movie is seen larger than its frame.
PANEL_1080P = (1440, 810)
# SSIM against the video, both at that panel: the movie scaled alone scores 0.996; an encoder that
# aims below the peak rate the layout carries leaves such a picture blotchy, at 0.966.
GRAINY_SSIM = 0.97


def ssim_on_panel(movie, video):
    """ffmpeg's SSIM of the movie against the video, picture by picture, both scaled to the panel."""
    w, h = PANEL_1080P
    graph = (f"[0:v]setpts=PTS-STARTPTS,scale={w}:{h}:flags=bicubic[a];"
             f"[1:v]setpts=PTS-STARTPTS,scale={w}:{h}:flags=bicubic[b];[a][b]ssim")
    r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", "file:" + movie, "-i", "file:" + video,
                        "-filter_complex", graph, "-an", "-f", "null", "-"], capture_output=True, text=True,
                       timeout=120)
    found = re.search(r"SSIM .*All:([0-9.]+)", r.stderr)
    assert found, r.stderr
    return float(found.group(1))


def test_a_grainy_1080p_video_keeps_its_detail_in_the_720p_movie_on_a_1080p_screens_panel(folder):
    video = os.path.join(folder, "grainy.mp4")
    # The Game of Life has no end of its own (the blend repeats the last test picture): cut at 2 s.
    ffmpeg("-filter_complex", GRAINY, "-t", "2", "-c:v", "libx264", "-threads", "1", "-preset", "veryfast",
           "-crf", "22", video)
    out = os.path.join(folder, "out")
    result = run_make_saver([video, "--for", "linux", "-o", out], cwd=folder)
    assert result.returncode == 0, result.stderr
    movie = os.path.join(out, "grainy.mpg")
    summary = checked(movie, "any")
    assert (summary["width"], summary["height"]) == (1280, 720) and summary["pictures"] == 60
    assert ssim_on_panel(movie, video) >= GRAINY_SSIM


# --- any video is carried: a detailed picture and a short clip at every screen shape ------------------
@pytest.fixture(scope="module")
def hard_videos():
    path = tempfile.mkdtemp(prefix="make-saver-hard-")
    # ffmpeg's cellauto: a fine pattern that changes everywhere in every picture.
    ffmpeg("-f", "lavfi", "-i", "cellauto=s=640x360:r=30:rule=30:random_fill_ratio=0.5", "-t", "2",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", os.path.join(path, "cellauto.mp4"))
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=1", "-c:v", "libx264", "-preset", "ultrafast",
           "-pix_fmt", "yuv420p", os.path.join(path, "short.mp4"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.mark.parametrize("size", ["default", "vcd"])
@pytest.mark.parametrize("screen", ["16:9", "3:2", "4:3", "16:10", "5:4", "1:1"])
@pytest.mark.parametrize("video", ["cellauto", "short"])
def test_every_video_is_carried_at_every_screen_shape_and_plays(video, screen, size, hard_videos, folder):
    movie = os.path.join(folder, "out.mpg")
    options = ["--screen", screen] + (["--size", "vcd"] if size == "vcd" else [])
    result = convert(os.path.join(hard_videos, f"{video}.mp4"), movie, *options)
    assert result.returncode == 0, result.stderr
    summary = checked(movie, "vcd" if size == "vcd" else "any")
    assert summary["pictures"] == (25 if size == "vcd" else 30) * (2 if video == "cellauto" else 1)
    plays_to_its_end(movie)


def test_size_vcd_makes_the_video_cd_stream_of_the_shipped_movie(hard_videos, folder):
    movie = os.path.join(folder, "out.mpg")
    result = convert(os.path.join(hard_videos, "short.mp4"), movie, "--size", "vcd")
    assert result.returncode == 0, result.stderr
    summary = checked(movie, "vcd")
    assert summary["size"] == summary["blocks"] * 2324
    picture, sound = probe(movie)
    assert (picture["width"], picture["height"], picture["r_frame_rate"]) == (352, 288, "25/1")
    assert int(picture["bit_rate"]) == 1150000
    assert (int(sound["sample_rate"]), int(sound["bit_rate"])) == (44100, 224000)


@pytest.mark.parametrize("rate, kept", [("25", "25/1"), ("24000/1001", "24000/1001"), ("60", "60/1"),
                                        ("15", "24000/1001"), ("48", "50/1")])
def test_the_frame_rate_is_the_sources_where_mpeg1_has_it_else_the_nearest(rate, kept, folder):
    video, movie = os.path.join(folder, "in.mp4"), os.path.join(folder, "out.mpg")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=s=320x180:r={rate}:d=1.5", "-f", "lavfi",
           "-i", "sine=d=1.5:sample_rate=32000", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-shortest", video)
    result = convert(video, movie)
    assert result.returncode == 0, result.stderr
    picture, sound = probe(movie)
    assert picture["r_frame_rate"] == kept
    assert int(sound["sample_rate"]) == 32000
    checked(movie, "any")


# --- the sound lasts as long as the picture --------------------------------------------------------
def test_a_sound_track_longer_than_the_picture_is_cut_to_the_pictures_length(folder):
    """2 s of picture with 5 s of sound: the picture's length decides."""
    video, movie = os.path.join(folder, "long sound.mp4"), os.path.join(folder, "out.mpg")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2", "-f", "lavfi", "-i", "sine=d=5:sample_rate=44100",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", video)
    result = convert(video, movie)
    assert result.returncode == 0, result.stderr
    summary = checked(movie, "any")
    assert summary["pictures"] == 60
    assert abs(summary["audio_frames"] * 1152 / summary["sample_rate"] - 2.0) <= 1152 / 2 / 44100


# --- interlaced videos are deinterlaced ------------------------------------------------------------
def doubled_edges(movie):
    """Per picture, the columns of the middle two rows where a white bar moving over black shows
    doubled: a grey ghost (fields blended) or rows that disagree (fields woven, a comb)."""
    picture = probe(movie)[0]
    width, height = int(picture["width"]), int(picture["height"])
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + movie, "-an", "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"], capture_output=True, check=True, timeout=120).stdout
    counts = []
    for start in range(0, len(raw) - width * height + 1, width * height):
        upper = raw[start + (height // 2) * width:][:width]
        lower = raw[start + (height // 2 + 1) * width:][:width]
        counts.append(sum(1 for a, b in zip(upper, lower) if 70 < a < 180 or 70 < b < 180 or abs(a - b) > 110))
    return sorted(counts)[len(counts) // 2]


@pytest.mark.parametrize("size", ["default", "vcd"])
def test_an_interlaced_video_is_deinterlaced(size, folder):
    video, movie = os.path.join(folder, "tape.mkv"), os.path.join(folder, "out.mpg")
    # A white bar crossing a black picture fast, its fields taken a 50th of a second apart.
    ffmpeg("-filter_complex", "color=c=black:s=720x576:r=50:d=2[bg];color=c=white:s=48x576:r=50:d=2[bar];"
           "[bg][bar]overlay=x='mod(n*24,660)':y=0,tinterlace=mode=interleave_top,setfield=tff[v]", "-map", "[v]",
           "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-q:v", "2", video)
    assert probe(video)[0]["field_order"] == "tt"
    assert doubled_edges(video) >= 20   # the source shows its fields' two moments
    result = convert(video, movie, *(["--size", "vcd"] if size == "vcd" else []))
    assert result.returncode == 0, result.stderr
    assert doubled_edges(movie) <= 6


# --- names and files ---------------------------------------------------------------------------------
@pytest.mark.parametrize("name", ["-leading.mp4", "-y", "--help.mp4", "pipe:0.mp4", "concat:a.mp4"])
def test_a_file_name_that_looks_like_an_option_or_a_protocol_is_read_as_a_file(name, hard_videos, folder):
    shutil.copy(os.path.join(hard_videos, "short.mp4"), os.path.join(folder, name))
    result = convert(name, "out.mpg", cwd=folder)
    assert result.returncode == 0, result.stderr
    assert checked(os.path.join(folder, "out.mpg"))["pictures"] == 30


def make_fifo(folder):
    os.mkfifo(os.path.join(folder, "stream.mp4"))
    return os.path.join(folder, "stream.mp4"), "stream.mp4 is a FIFO, not a video file"


def make_link_to_fifo(folder):
    os.mkfifo(os.path.join(folder, "pipe"))
    os.symlink("pipe", os.path.join(folder, "linked.mp4"))
    return os.path.join(folder, "linked.mp4"), "linked.mp4 is a FIFO, not a video file"


NOT_FILES = {
    "fifo": make_fifo,
    "link-to-fifo": make_link_to_fifo,
    "device": lambda folder: ("/dev/zero", "/dev/zero is a device, not a video file"),
}


@pytest.mark.parametrize("case", sorted(NOT_FILES))
def test_what_is_not_a_regular_file_is_refused_in_one_line_before_it_is_read(case, folder):
    video, message = NOT_FILES[case](folder)
    out = os.path.join(folder, "out")
    result = run_make_saver([video, "--for", "linux", "-o", out], cwd=folder, timeout=120)
    lines = result.stderr.strip().splitlines()
    assert result.returncode == 1, result.stderr
    assert len(lines) == 1 and lines[0].startswith("make-saver: ") and message in lines[0], result.stderr
    assert not os.path.exists(out)


@pytest.fixture
def full_temporary_folder():
    path = tempfile.mkdtemp(prefix="make-saver-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", path], check=True)
    yield path
    subprocess.run(["umount", path], check=False)
    os.rmdir(path)


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting a small file system needs root")
def test_a_full_temporary_folder_is_named_and_the_video_not_blamed(hard_videos, folder, full_temporary_folder):
    video = os.path.join(folder, "ten.mp4")
    shutil.copy(os.path.join(hard_videos, "cellauto.mp4"), video)
    result = convert(video, os.path.join(folder, "out.mpg"), env=dict(os.environ, TMPDIR=full_temporary_folder))
    assert result.returncode == 1
    lines = result.stderr.strip().splitlines()
    assert full_temporary_folder in lines[-1] and "free" in lines[-1] and "damaged" not in lines[-1], result.stderr
    assert os.listdir(full_temporary_folder) == []
    assert not os.path.exists(os.path.join(folder, "out.mpg"))


# --- the longest movie follows the bit rate ----------------------------------------------------------
@pytest.mark.parametrize("size, most", [("default", "at 1280 x 720"), ("vcd", "1:41:")])
def test_a_movie_longer_than_a_windows_program_carries_at_its_size_is_refused_before_converting(size, most, folder):
    video = os.path.join(folder, "long.mkv")
    # Nearly two hours in a few kilobytes: one 1280 x 720 picture every 100 seconds.
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=1280x720:r=0.01:d=7000", "-c:v", "mpeg4", video)
    options = ["--size", "vcd"] if size == "vcd" else []
    result = convert(video, os.path.join(folder, "out.mpg"), *options)
    assert result.returncode == 1
    assert all(words in result.stderr for words in ("long.mkv is too long", "at most ", most)), result.stderr
