#!/usr/bin/env python3
"""Convert a video that ffmpeg reads into a movie moviesaver can carry.

ffmpeg decodes the video, fits its picture into the 352 x 288 frame for a
screen of the given shape (the player stretches the frame over a panel of
the screen's shape, so the picture keeps its proportions there, with black
bars only where the shapes differ), and encodes MPEG-1 video at 25 pictures/s
and Layer II sound (silence for a video without sound).  make_movie.py lays
the two out in the movie's blocks.

Usage: convert_video.py VIDEO OUT.mpg [--screen 16:9]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_movie  # noqa: E402
import make_movie  # noqa: E402

FRAME_W, FRAME_H = 352, 288
# Every second of movie takes at most 75 blocks of 2,324 bytes, read at the
# mux rate: 176,400 bytes/s is an upper bound of the stream's size.
STREAM_BYTES_PER_SECOND = 176_400
# A 32-bit Windows program maps its whole image, resources included, into a
# 2 GB address space that the system's DLLs share; the movie is one resource
# of the image. 1 GiB keeps well clear of that (and of the 2 GB reach of
# the Linux program's linked-in data): about 101 minutes of movie.
MAX_STREAM_BYTES = 1 << 30
MIN_SECONDS = 1.0

# Container signatures: a file that starts like a video but cannot be read
# is damaged rather than something else.
VIDEO_SIGNATURES = [(4, b"ftyp"), (4, b"moov"), (4, b"mdat"), (4, b"wide"), (0, b"\x1a\x45\xdf\xa3"),
                    (0, b"\x00\x00\x01\xba"), (0, b"\x00\x00\x01\xb3"), (0, b"RIFF"), (0, b"OggS"),
                    (0, b"FLV"), (0, b"\x30\x26\xb2\x75"), (0, b"\x47")]
# ffmpeg shows any text file as "ANSI art" (and a few kinds of text art besides).
TEXT_FORMATS = {"tty", "bin", "xbin", "adf", "idf"}
IMAGE_FORMATS = re.compile(r"(^|,)(image2|\w+_pipe|apng|gif|webp)($|,)")


class ConvertError(Exception):
    """A reason, in the user's terms, why the video cannot become a movie."""


def parse_screen(text):
    """'16:9', '4:3', '16x10' or '1920x1080' as (width, height)."""
    m = re.fullmatch(r"\s*(\d+)\s*[:x/]\s*(\d+)\s*", text or "")
    if not m or int(m.group(1)) == 0 or int(m.group(2)) == 0:
        raise ConvertError(f"--screen wants a shape like 16:9, 4:3 or 16:10, not {text!r}")
    w, h = int(m.group(1)), int(m.group(2))
    if not 0.25 <= w / h <= 4:
        raise ConvertError(f"--screen {text}: no screen has that shape")
    return w, h


def fit(display_w, display_h, screen):
    """The picture's size in the frame (even numbers) for a screen of that shape: the frame is
    stretched over the screen's shape, so a frame pixel stands for screen/frame of the screen."""
    aspect = display_w / display_h
    shape = screen[0] / screen[1]
    if aspect >= shape:
        return FRAME_W, max(2, 2 * round(FRAME_H * shape / aspect / 2))
    return max(2, 2 * round(FRAME_W * aspect / shape / 2)), FRAME_H


def looks_like_video(path):
    try:
        with open(path, "rb") as f:
            head = f.read(16)
    except OSError:
        return False
    return any(head[at:at + len(sig)] == sig for at, sig in VIDEO_SIGNATURES)


def ffmpeg_reason(stderr):
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    if not lines:
        return "no reason given"
    # ffmpeg prefixes the file name; the user knows which file it is.
    reason = lines[-1]
    return reason.split(": ", 1)[1] if ": " in reason and reason.startswith(("/", ".")) else reason


def probe(path):
    """What the conversion needs to know of the video: its duration, picture size and shape
    (after rotation), and whether it has sound."""
    name = os.path.basename(path)
    if not os.path.exists(path):
        raise ConvertError(f"no such file: {path}")
    if os.path.isdir(path):
        raise ConvertError(f"{path} is a folder, not a video")
    if not os.access(path, os.R_OK):
        raise ConvertError(f"cannot read {path}: permission denied")
    r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams", path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    if r.returncode != 0:
        if looks_like_video(path):
            raise ConvertError(f"{name} is damaged: ffmpeg cannot read it ({ffmpeg_reason(r.stderr)})")
        raise ConvertError(f"{name} is not a video (ffmpeg does not know its format)")
    info = json.loads(r.stdout or "{}")
    streams = info.get("streams", [])
    fmt = info.get("format", {})
    videos = [s for s in streams if s.get("codec_type") == "video"
              and not s.get("disposition", {}).get("attached_pic")]
    audios = [s for s in streams if s.get("codec_type") == "audio"]
    if not videos:
        if audios:
            raise ConvertError(f"{name} is a sound file with no picture, not a video")
        raise ConvertError(f"{name} is not a video (it has no picture)")
    if IMAGE_FORMATS.search(fmt.get("format_name", "")) and fmt.get("format_name") != "gif":
        raise ConvertError(f"{name} is a still picture, not a video")
    if fmt.get("format_name") in TEXT_FORMATS:
        raise ConvertError(f"{name} is not a video (it looks like text)")
    v = videos[0]
    try:
        duration = float(fmt.get("duration") or v.get("duration") or 0)
    except ValueError:
        duration = 0.0
    if duration <= 0 and v.get("codec_name") in ("png", "mjpeg", "bmp", "tiff", "webp"):
        raise ConvertError(f"{name} is a still picture, not a video")
    if duration <= 0:
        raise ConvertError(f"{name} is damaged: ffmpeg finds no duration in it")
    if duration < MIN_SECONDS:
        raise ConvertError(f"{name} is too short: {duration:.2f} s (a movie needs at least {MIN_SECONDS:g} s)")
    width, height = int(v.get("width") or 0), int(v.get("height") or 0)
    if width <= 0 or height <= 0:
        raise ConvertError(f"{name} is damaged: its picture has no size")
    sar = v.get("sample_aspect_ratio", "1:1")
    try:
        num, den = (int(x) for x in sar.split(":"))
        pixel = num / den if num > 0 and den > 0 else 1.0
    except ValueError:
        pixel = 1.0
    rotation = 0
    for side in v.get("side_data_list", []):
        if "rotation" in side:
            rotation = int(side["rotation"])
    rotation = int(v.get("tags", {}).get("rotate", rotation))
    display_w, display_h = width * pixel, height
    if rotation % 180:
        display_w, display_h = display_h, display_w
    return dict(duration=duration, display=(display_w, display_h), sound=bool(audios), name=name)


def check_size(info):
    estimate = info["duration"] * STREAM_BYTES_PER_SECOND
    if estimate > MAX_STREAM_BYTES:
        most = MAX_STREAM_BYTES / STREAM_BYTES_PER_SECOND
        raise ConvertError(f"{info['name']} is too long: {clock(info['duration'])} would make a "
                           f"{estimate / 1e9:.1f} GB movie, more than a Windows program can carry "
                           f"(at most {clock(most)})")


def clock(seconds):
    seconds = int(round(seconds))
    h, m, s = seconds // 3600, seconds // 60 % 60, seconds % 60
    return f"{h}:{m:02d}:{s:02d}" if h else f"{m}:{s:02d}"


class Progress:
    """Progress on standard error: a bar redrawn in place on a terminal, a few lines elsewhere."""

    def __init__(self, what, total, stream=sys.stderr):
        self.what, self.total, self.stream = what, max(total, 0.001), stream
        self.tty = stream.isatty()
        self.started = time.monotonic()
        self.next_line = 0.25
        self.last_draw = 0.0

    def update(self, done):
        share = min(max(done / self.total, 0.0), 1.0)
        elapsed = time.monotonic() - self.started
        left = elapsed * (1 - share) / share if share > 0.01 else None
        if self.tty:
            now = time.monotonic()
            if now - self.last_draw < 0.2 and share < 1:
                return
            self.last_draw = now
            filled = int(share * 30)
            bar = "#" * filled + "." * (30 - filled)
            rest = f"{clock(left)} left" if left is not None else "estimating"
            self.stream.write(f"\r{self.what} [{bar}] {share:4.0%}  {rest}   ")
            self.stream.flush()
        elif share >= self.next_line:
            rest = f", {clock(left)} left" if left is not None and share < 1 else ""
            self.stream.write(f"{self.what}: {share:.0%}{rest}\n")
            self.stream.flush()
            while self.next_line <= share:
                self.next_line += 0.25

    def finish(self):
        self.update(self.total)
        if self.tty:
            self.stream.write("\n")
            self.stream.flush()


class Children:
    """The ffmpeg processes of a conversion, each in a process group of its own so that an
    interrupted conversion can end them all."""

    def __init__(self):
        self.running = []

    def popen(self, command, **kwargs):
        proc = subprocess.Popen(command, start_new_session=True, **kwargs)
        self.running.append(proc)
        return proc

    def done(self, proc):
        if proc in self.running:
            self.running.remove(proc)

    def end_all(self):
        for proc in self.running:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass
            proc.wait()
        self.running.clear()


def run_ffmpeg(children, args, stderr_path):
    with open(stderr_path, "w") as err:
        proc = children.popen(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"] + args,
                              stdout=subprocess.DEVNULL, stderr=err)
        code = proc.wait()
        children.done(proc)
    with open(stderr_path, errors="replace") as f:
        return code, f.read()


def encode(path, info, screen, tmp, children, log):
    """Pass one: the MPEG-1 video and the decoded sound, with progress."""
    m1v, wav = os.path.join(tmp, "video.m1v"), os.path.join(tmp, "sound.wav")
    w, h = fit(*info["display"], screen)
    # Autorotation turns a phone's portrait video upright before these filters run.
    vf = (f"fps={make_movie.FPS},scale={w}:{h}:flags=bicubic,setsar=1,"
          f"pad={FRAME_W}:{FRAME_H}:(ow-iw)/2:(oh-ih)/2:black,format=yuv420p,setsar=12/11")
    rate = str(make_movie.VIDEO_BITRATE)
    args = ["-i", path, "-map", "0:V:0", "-vf", vf,
            "-c:v", "mpeg1video", "-threads", "1", "-b:v", rate, "-minrate", rate, "-maxrate", rate,
            "-bufsize", str(make_movie.VBV_BITS), "-rc_init_occupancy", "131072",
            # Closed groups of 15 with a sequence header each, no B pictures (the layout's rules).
            "-g", "15", "-sc_threshold", "1000000000", "-bf", "0", "-flags", "+cgop",
            "-f", "mpeg1video", m1v]
    if info["sound"]:
        args += ["-map", "0:a:0", "-vn", "-ac", "2", "-ar", str(make_movie.SAMPLE_RATE),
                 "-c:a", "pcm_s16le", "-f", "wav", wav]
    args += ["-progress", "pipe:1", "-nostats"]
    progress = Progress("converting", info["duration"])
    err_path = os.path.join(tmp, "ffmpeg.log")
    with open(err_path, "w") as err:
        proc = children.popen(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"] + args,
                              stdout=subprocess.PIPE, stderr=err, text=True)
        for line in proc.stdout:
            key, _, value = line.strip().partition("=")
            if key == "out_time_us" and value.lstrip("-").isdigit():
                progress.update(max(0, int(value)) / 1e6)
        code = proc.wait()
        children.done(proc)
    with open(err_path, errors="replace") as f:
        errors = f.read()
    if code != 0:
        raise ConvertError(f"{info['name']} is damaged: ffmpeg stopped converting it ({ffmpeg_reason(errors)})")
    progress.finish()
    return m1v, wav if info["sound"] else None, (w, h)


def encode_sound(wav, frames, tmp, children):
    """Layer II sound of exactly that many frames: the video's own (cut or padded with silence),
    or silence; faded in and out over a few hundredths of a second so the loop does not click."""
    mp2 = os.path.join(tmp, "sound.mp2")
    samples = frames * make_movie.AUDIO_FRAME_SAMPLES
    seconds = samples / make_movie.SAMPLE_RATE
    source = (["-i", wav] if wav else
              ["-f", "lavfi", "-i", f"anullsrc=r={make_movie.SAMPLE_RATE}:cl=stereo"])
    code, errors = run_ffmpeg(children, source + [
        "-af", f"apad,atrim=end_sample={samples},afade=t=in:d=0.03,"
               f"afade=t=out:st={max(0.0, seconds - 0.06):.4f}:d=0.06",
        "-c:a", "mp2", "-b:a", str(make_movie.AUDIO_BITRATE), "-ar", str(make_movie.SAMPLE_RATE),
        "-ac", "2", "-f", "mp2", mp2], os.path.join(tmp, "ffmpeg-sound.log"))
    if code != 0:
        raise ConvertError(f"the sound could not be encoded ({ffmpeg_reason(errors)})")
    with open(mp2, "rb") as f:
        return f.read()


def convert(path, out, screen=(16, 9), log=lambda s: None, children=None, tmp_parent=None):
    """Writes the movie to out (through out.part); returns a summary dict."""
    children = children or Children()
    info = probe(path)
    check_size(info)
    tmp = tempfile.mkdtemp(prefix="convert-", dir=tmp_parent)
    try:
        m1v, wav, picture = encode(path, info, screen, tmp, children, log)
        with open(m1v, "rb") as f:
            video_es = f.read()
        try:
            pictures = len(make_movie.parse_video(video_es)[0]) if video_es else 0
        except make_movie.MuxError as e:
            raise ConvertError(f"the converted video is not usable: {e}")
        expected = info["duration"] * make_movie.FPS
        if pictures < 0.5 * expected:
            raise ConvertError(f"{info['name']} is damaged: only {pictures / make_movie.FPS:.1f} s of its "
                               f"{info['duration']:.1f} s could be read")
        if pictures < make_movie.FPS:
            raise ConvertError(f"{info['name']} is too short: {pictures} pictures (a movie needs at least "
                               f"{make_movie.FPS})")
        log("laying out the movie ...")
        audio_es = encode_sound(wav, make_movie.audio_frames_for(pictures), tmp, children)
        try:
            data = make_movie.mux(video_es, audio_es, log)
            summary = check_movie.check(data, False)
        except (make_movie.MuxError, check_movie.Violation) as e:
            raise ConvertError(f"the converted movie does not fit the player's layout: {e}")
        with open(out + ".part", "wb") as f:
            f.write(data)
        os.replace(out + ".part", out)
        return dict(summary, seconds=summary["pictures"] / make_movie.FPS, picture=picture,
                    sound=info["sound"], source_seconds=info["duration"])
    finally:
        children.end_all()
        shutil.rmtree(tmp, ignore_errors=True)
        if os.path.exists(out + ".part"):
            os.unlink(out + ".part")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("video")
    ap.add_argument("output")
    ap.add_argument("--screen", default="16:9", help="the screen's shape (default %(default)s)")
    args = ap.parse_args()
    try:
        s = convert(args.video, args.output, parse_screen(args.screen))
    except ConvertError as e:
        print(f"convert_video: {e}", file=sys.stderr)
        return 1
    print(f"{args.output}: {s['size']} bytes, {s['pictures']} pictures ({s['seconds']:.2f} s), "
          f"picture {s['picture'][0]} x {s['picture'][1]} in the frame")
    return 0


if __name__ == "__main__":
    sys.exit(main())
