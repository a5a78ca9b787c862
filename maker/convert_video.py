#!/usr/bin/env python3
"""Convert a video that ffmpeg reads into a movie moviesaver can carry.

ffmpeg decodes the video (deinterlacing an interlaced one), fits its picture
into a frame of the screen's shape (the player stretches the frame over a
panel of the screen's shape, so the picture keeps its proportions there, with
black bars only where the shapes differ), and encodes MPEG-1 video at the
source's frame rate (the nearest one MPEG-1 has) and Layer II sound at the
source's sampling rate (silence for a video without sound), as long as the
picture and starting where it starts against the picture.  The picture's
colours go from its own colour matrix to BT.601, the one MPEG-1's decoders
read.  The frame is at most 1280 x 720 (--size takes another), or the
source's own size where that is smaller; the encoder's bit rate and buffer
follow the frame's size and rate, and mpeg_mux.py lays the two out in packs
that follow the stream.  --size vcd makes the Video-CD stream of the shipped
movie instead: 352 x 288 at 25 pictures/s and 1.15 Mbit/s, in its blocks.

Usage: convert_video.py VIDEO OUT.mpg [--screen 16:9] [--size 1280x720|vcd]
"""

import argparse
import errno
import json
import math
import os
import re
import shutil
import stat
import subprocess
import sys
import threading
import tempfile
import time

import check_movie
import mpeg_mux
import seam
from children import Children

FRAME_W, FRAME_H = 352, 288
# Every second of movie takes at most 75 blocks of 2,324 bytes, read at the
# mux rate: 176,400 bytes/s is an upper bound of the stream's size.
STREAM_BYTES_PER_SECOND = mpeg_mux.MUX_RATE * 50
# A 32-bit Windows program maps its whole image, resources included, into a
# 2 GB address space that the system's DLLs share; the movie is one resource
# of the image. 1 GiB keeps well clear of that (and of the 2 GB reach of
# the Linux program's linked-in data): about 101 minutes of movie.
MAX_STREAM_BYTES = 1 << 30
MIN_SECONDS = 1.0

VCD = "vcd"
DEFAULT_SIZE = (1280, 720)
MAX_SIDE = 4095                     # what an MPEG-1 sequence header can say
# Windows decodes MPEG-1 with its MPEG-2 decoder (Media Foundation's, and DirectShow's DTV-DVD
# decoder), documented to take at most 1920 x 1088.
WINDOWS_MAX = (1920, 1088)
# The frame rates an MPEG-1 sequence header can name.
MPEG1_RATES = list(mpeg_mux.FRAME_RATES.values())
SOUND_RATES = tuple(sorted(mpeg_mux.LAYER2_SAMPLE_RATES.values()))
SOUND_BITRATE = mpeg_mux.AUDIO_BITRATE
# The encoder's peak video rate, in bits per pixel and picture: at 1280 x 720 and 30 pictures/s
# that is 13.8 Mbit/s, which scores SSIM 0.97 and more against a detailed, moving 1080p source
# seen on a 1080p screen's panel, a grainy one too (bench/own_movie.py; 0.4 scored 0.965).
# Never below the Video-CD's rate.
BITS_PER_PIXEL = 0.50
MIN_VIDEO_RATE = mpeg_mux.VIDEO_BITRATE
MAX_VIDEO_RATE = 40_000_000
# The encoder's buffer holds half a second at the peak rate (within what a sequence header says).
VBV_SECONDS = 0.5
MAX_VBV_BITS = 1023 * 16384
# Packs, packet headers and the sound's share on top of the video's peak rate.
PACK_OVERHEAD = 1.03
DECODE_THREADS = 4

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


def parse_size(text):
    """'vcd', or 'WxH' (the largest frame, fitted to the screen's shape) as (width, height)."""
    if (text or "").strip().lower() == VCD:
        return VCD
    m = re.fullmatch(r"\s*(\d+)\s*[x:*]\s*(\d+)\s*", text or "")
    if not m:
        raise ConvertError(f"--size wants a size like 1280x720 or 1920x1080, or vcd, not {text!r}")
    w, h = int(m.group(1)), int(m.group(2))
    if not (16 <= w <= MAX_SIDE and 16 <= h <= MAX_SIDE):
        raise ConvertError(f"--size {text}: each side must be 16 to {MAX_SIDE} pixels (MPEG-1's range)")
    return w, h


def even(x):
    return max(2, 2 * round(x / 2))


def fit(display_w, display_h, screen, frame=(FRAME_W, FRAME_H)):
    """The picture's size in the frame (even numbers) for a screen of that shape: the frame is
    stretched over the screen's shape, so a frame pixel stands for screen/frame of the screen."""
    aspect = display_w / display_h
    shape = screen[0] / screen[1]
    if aspect >= shape:
        return frame[0], min(frame[1], even(frame[1] * shape / aspect))
    return min(frame[0], even(frame[0] * aspect / shape)), frame[1]


def nearest_rate(fps):
    """The MPEG-1 frame rate nearest to the source's."""
    return min(MPEG1_RATES, key=lambda r: (abs(r[0] / r[1] - fps), -r[0] / r[1]))


def plan(info, screen, size=None):
    """What the movie will be: frame, picture in it, frame rate, bit rates, sound rate."""
    if size == VCD:
        return dict(vcd=True, frame=(FRAME_W, FRAME_H), picture=fit(*info["display"], screen),
                    fps=(mpeg_mux.FPS, 1), peak=mpeg_mux.VIDEO_BITRATE, vbv=mpeg_mux.VBV_BITS,
                    sample_rate=mpeg_mux.SAMPLE_RATE,
                    bytes_per_second=STREAM_BYTES_PER_SECOND)
    box_w, box_h = size or DEFAULT_SIZE
    shape = screen[0] / screen[1]
    # The largest frame of the screen's shape within the size (square pixels on that screen) ...
    fw, fh = (box_w, box_w / shape) if box_w / box_h <= shape else (box_h * shape, box_h)
    # ... or the one that just holds the source's own picture, where that is smaller.
    dw, dh = info["display"]
    need_w, need_h = (dw, dw / shape) if dw / dh >= shape else (dh * shape, dh)
    if need_w < fw:
        fw, fh = need_w, need_h
    frame = (min(MAX_SIDE, even(fw)), min(MAX_SIDE, even(fh)))
    frame = (max(16, frame[0]), max(16, frame[1]))
    fps = nearest_rate(info["fps"])
    peak = BITS_PER_PIXEL * frame[0] * frame[1] * fps[0] / fps[1]
    peak = int(min(MAX_VIDEO_RATE, max(MIN_VIDEO_RATE, peak)) // 400 * 400)
    vbv = int(min(MAX_VBV_BITS, peak * VBV_SECONDS) // 16384 * 16384)
    sound = min(SOUND_RATES, key=lambda r: abs(r - info.get("sample_rate", 48000)))
    return dict(vcd=False, frame=frame, picture=fit(dw, dh, screen, frame), fps=fps, peak=peak, vbv=vbv,
                sample_rate=sound, bytes_per_second=(peak + SOUND_BITRATE) / 8 * PACK_OVERHEAD)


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


def ffmpeg_input(path):
    """A user's path as ffmpeg and ffprobe read it: a file: URL of the absolute path, so that a
    name such as -leading.mp4 or http:x is never taken for an option or another protocol."""
    return "file:" + os.path.abspath(path)


FILE_KINDS = [(stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"),
              (stat.S_ISSOCK, "a socket")]


def probe(path):
    """What the conversion needs to know of the video: its picture's duration, size and shape
    (after rotation), frame rate, whether it is interlaced, and its sound."""
    name = os.path.basename(path)
    try:
        st = os.stat(path)   # through any links: what would be read
    except FileNotFoundError:
        raise ConvertError(f"no such file: {path}")
    except OSError as e:
        raise ConvertError(f"cannot read {path}: {e.strerror}")
    if stat.S_ISDIR(st.st_mode):
        raise ConvertError(f"{path} is a folder, not a video")
    if not stat.S_ISREG(st.st_mode):
        kind = next((what for test, what in FILE_KINDS if test(st.st_mode)), "not a regular file")
        raise ConvertError(f"{path} is {kind}, not a video file (give the video's own file)")
    if not os.access(path, os.R_OK):
        raise ConvertError(f"cannot read {path}: permission denied")
    watch_growing(path, name, st)
    r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams",
                        ffmpeg_input(path)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       errors="replace")
    refuse_growing(path, name, st)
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
        if audios and any(s.get("codec_type") == "video" for s in streams):
            raise ConvertError(f"{name} is a song with a still picture (its cover), not a video")
        if audios:
            raise ConvertError(f"{name} is a sound file with no picture, not a video")
        raise ConvertError(f"{name} is not a video (it has no picture)")
    if IMAGE_FORMATS.search(fmt.get("format_name", "")) and fmt.get("format_name") != "gif":
        raise ConvertError(f"{name} is a still picture, not a video")
    if fmt.get("format_name") in TEXT_FORMATS:
        raise ConvertError(f"{name} is not a video (it looks like text)")
    v = videos[0]
    # The picture's length decides: a sound track that runs on is cut to it.
    duration = seconds_of(v.get("duration")) or seconds_of(v.get("tags", {}).get("DURATION")) \
        or seconds_of(fmt.get("duration"))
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
    fps = rate_of(v.get("avg_frame_rate")) or rate_of(v.get("r_frame_rate")) or 25.0
    interlaced = v.get("field_order") in ("tt", "bb", "tb", "bt")
    sample_rate = int(audios[0].get("sample_rate") or 48000) if audios else 48000
    # Where the sound starts against the picture, by the streams' own start times (a camera's sound
    # often starts a few tenths of a second after its picture).
    sound_offset = start_of(audios[0]) - start_of(v) if audios else 0.0
    return dict(duration=duration, display=(display_w, display_h), sound=bool(audios), name=name, stat=st,
                fps=fps, interlaced=interlaced, sample_rate=sample_rate, matrix=colour_matrix(v, width, height),
                full_range=v.get("color_range") == "pc" or v.get("pix_fmt", "").startswith("yuvj"),
                sound_offset=sound_offset, mono=bool(audios) and int(audios[0].get("channels") or 0) == 1)


TS_PACKET = 188
# How long a file that looks unfinished is watched for growth: recorders write every fraction of a second.
WATCH_SECONDS = 1.5


def looks_unfinished(path, size):
    """Whether the file ends inside its last piece, as one does while it is being written: an MPEG-TS
    mid-packet, an MP4 (or MOV) inside its last box."""
    try:
        with open(path, "rb") as f:
            head = f.read(TS_PACKET + 1)
            if head[:1] == head[TS_PACKET:] == b"\x47":
                return size % TS_PACKET != 0
            if head[4:8] not in (b"ftyp", b"moov", b"mdat", b"wide", b"free", b"moof", b"styp"):
                return False
            at = 0
            while at + 8 <= size:
                f.seek(at)
                box = f.read(16)
                length = int.from_bytes(box[:4], "big")
                if length == 1 and len(box) == 16:
                    length = int.from_bytes(box[8:16], "big")
                if length == 0:     # the last box, to the end of the file
                    return False
                if length < 8:
                    return True
                at += length
            return at != size
    except OSError:
        return False


def watch_growing(path, name, st):
    """Refuses a file that is being written now: one that looks unfinished, or was written to a moment
    ago, and grows while it is watched (until a moment after its last write)."""
    if looks_unfinished(path, st.st_size):
        until = time.time() + WATCH_SECONDS
    else:
        until = min(st.st_mtime, time.time()) + WATCH_SECONDS
    while time.time() < until:
        time.sleep(0.1)
        refuse_growing(path, name, st)


def refuse_growing(path, name, before):
    """Refuses a video that is still being written (a recording under way): read now, it would end
    wherever the recording has got to."""
    try:
        now = os.stat(path)
    except OSError:
        return
    if before and (now.st_size, now.st_mtime_ns) != (before.st_size, before.st_mtime_ns):
        raise ConvertError(f"{name} is still being written (it grew while it was read): convert it once "
                           f"the recording has ended")


def start_of(stream):
    try:
        start = float(stream.get("start_time"))
    except (TypeError, ValueError):
        return 0.0
    return start if math.isfinite(start) else 0.0


# ffprobe's names of the colour matrices, as the scaler names them.
MATRICES = {"bt709": "bt709", "smpte170m": "bt601", "bt470bg": "bt601", "fcc": "fcc", "smpte240m": "smpte240m",
            "bt2020nc": "bt2020", "bt2020c": "bt2020"}
# MPEG-1 names no colour matrix: its decoders (Windows', and the player's) read BT.601, the format's own.
MOVIE_MATRIX = "bt601"


def colour_matrix(stream, width, height):
    """The matrix the video's picture was coded with: its own tag, else what players take for an
    untagged picture of its size (BT.709 from 1280 x 720, BT.601 below)."""
    tagged = MATRICES.get(stream.get("color_space"))
    if tagged:
        return tagged
    return "bt709" if width >= 1280 or height >= 720 else "bt601"


def seconds_of(value):
    """ffprobe's seconds ('2.000000') or a Matroska tag's clock ('00:00:02.000000000'); 0 if none."""
    try:
        parts = [float(p) for p in str(value).split(":")] if value else []
    except ValueError:
        return 0.0
    total = 0.0
    for p in parts:
        total = total * 60 + p
    return total if total > 0 and math.isfinite(total) else 0.0


def rate_of(value):
    try:
        num, den = (int(x) for x in str(value).split("/"))
        return num / den if num > 0 and den > 0 and 1 <= num / den <= 1000 else None
    except ValueError:
        return None


def longest(plan_):
    """The longest movie a Windows program can carry at that plan's rates, in seconds."""
    return MAX_STREAM_BYTES / plan_["bytes_per_second"]


def check_size(info, screen=(16, 9), size=None):
    """Refuses, before converting, a video whose movie could not be carried (the bound is the
    stream's peak rate, so no movie made from it is larger)."""
    p = plan(info, screen, size)
    estimate = info["duration"] * p["bytes_per_second"]
    if estimate > MAX_STREAM_BYTES:
        at = "" if p["vcd"] else f" at {p['frame'][0]} x {p['frame'][1]}; a smaller --size carries more"
        raise ConvertError(f"{info['name']} is too long: {clock(info['duration'])} would make a "
                           f"{estimate / 1e9:.1f} GB movie, more than a Windows program can carry "
                           f"(at most {clock(longest(p))}{at})")
    return p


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


def run_ffmpeg(children, args, stderr_path):
    with open(stderr_path, "w") as err:
        code = children.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"] + args,
                            stdout=subprocess.DEVNULL, stderr=err)
    with open(stderr_path, errors="replace") as f:
        return code, f.read()


def no_room(errors, where):
    """A ConvertError that says which folder ran out of room, when that is what stopped ffmpeg."""
    if "No space left" in errors or "Disk quota exceeded" in errors:
        return ConvertError(f"the temporary folder {where} ran out of space while converting "
                            f"({free_text(where)} free; set TMPDIR to a folder with more room)")
    return None


def free_text(folder):
    try:
        v = os.statvfs(folder)
        return f"{v.f_bavail * v.f_frsize / 1e6:.0f} MB"
    except OSError:
        return "no space"


def video_options(p, soften=0):
    if p["vcd"]:
        rate = str(mpeg_mux.VIDEO_BITRATE)
        # A picture that the fixed blocks cannot carry is encoded again aiming lower (the
        # sequence header keeps the layout's rate).
        aim = str(mpeg_mux.VIDEO_BITRATE * (10 - soften) // 10)
        # Closed groups of 15 with a sequence header each, no B pictures (the layout's rules).
        return ["-threads", "1", "-b:v", aim, "-minrate", aim, "-maxrate", rate,
                "-bufsize", str(mpeg_mux.VBV_BITS), "-rc_init_occupancy", "131072", "-g", "15"]
    # Rate control with a buffer of half a second at the peak rate, aiming at the peak itself: a
    # grainy or busy picture gets every bit the layout carries (aiming lower left such a source
    # blotchy, SSIM 0.957 where 0.97 is the mark), while a plain one stops at the finest quantiser
    # well below it; the multiplexer's layout follows the stream. Choosing each macroblock's coding by
    # its cost in bits, its motion by the transformed difference (SATD) and its coefficients by
    # trellis search holds the quality with fewer coefficients, which are less to decode while playing.
    # Two passes gain nothing here: the peak, not the spread of bits over the movie, is what limits a
    # hard source, and a plain one is below it throughout.
    group = max(12, round(p["fps"][0] / p["fps"][1] / 2))
    return ["-threads", str(min(4, os.cpu_count() or 1)), "-mbd", "rd", "-trellis", "1", "-cmp", "satd",
            "-subcmp", "satd", "-b:v", str(p["peak"]), "-maxrate", str(p["peak"]), "-bufsize", str(p["vbv"]),
            "-rc_init_occupancy", str(p["vbv"] * 3 // 4), "-g", str(group)]


def video_filter(p, info, soften=0):
    w, h = p["picture"]
    fw, fh = p["frame"]
    num, den = p["fps"]
    # The movie starts with the picture's first frame (the sound is lined up to it).
    vf = "setpts=PTS-STARTPTS,"
    vf += "bwdif=mode=send_frame:deint=all," if info.get("interlaced") else ""
    # Autorotation turns a phone's portrait video upright before these filters run.
    # The picture from its own colour matrix to the movie's, limited range out: the scaler keeps the
    # coded levels unless told both.
    matrix = info.get("matrix", MOVIE_MATRIX)
    vf += (f"fps={num}/{den},scale={w}:{h}:flags=bicubic+accurate_rnd:in_color_matrix={matrix}:"
           f"out_color_matrix={MOVIE_MATRIX}:in_range={'pc' if info.get('full_range') else 'tv'}:out_range=tv,"
           f"format=yuv420p,")
    if soften:
        # Detail the fixed Video-CD rate cannot carry is softened rather than refused.
        vf += f"gblur=sigma={0.6 * soften:.2f},"
    vf += f"setsar=1,pad={fw}:{fh}:(ow-iw)/2:(oh-ih)/2:black,format=yuv420p"
    return vf + (",setsar=12/11" if p["vcd"] else ",setsar=1")


def sound_filter(info):
    """The video's sound lined up with its picture's first frame, as in the video: silence before a
    sound that starts later, the part before the picture cut from one that starts earlier; and a mono
    sound at its own level in both channels (the default mix puts half its power in each)."""
    steps = ["asetpts=PTS-STARTPTS"]
    offset = info.get("sound_offset", 0.0)
    if offset > 0:
        steps.append(f"adelay=delays={offset * 1000:.3f}:all=1")
    elif offset < 0:
        steps.append(f"atrim=start_sample={round(-offset * info['sample_rate'])},asetpts=PTS-STARTPTS")
    if info.get("mono"):
        steps.append("pan=stereo|c0=c0|c1=c0")
    return ",".join(steps)


def encode(path, info, p, tmp, children, log, soften=0):
    """Pass one: the MPEG-1 video and the decoded sound, with progress."""
    m1v, raw = os.path.join(tmp, "video.m1v"), os.path.join(tmp, "sound.raw")
    # The decoder's threads each hold pictures of the source: ffmpeg's own choice, a thread for each
    # core, takes nearly 200 MB for a 1080p H.264 video on 16 cores, and more on more; four decode
    # as fast as the encoder takes them, in half that.
    args = ["-threads", str(DECODE_THREADS), "-i", ffmpeg_input(path), "-map", "0:V:0",
            "-vf", video_filter(p, info, soften),
            "-c:v", "mpeg1video", *video_options(p, soften),
            "-sc_threshold", "1000000000", "-bf", "0", "-flags", "+cgop",
            "-t", f"{info['duration']:.6f}", "-f", "mpeg1video", "file:" + m1v]
    if info["sound"]:
        args += ["-map", "0:a:0", "-vn", "-af", sound_filter(info), "-ac", "2", "-ar", str(p["sample_rate"]),
                 "-c:a", "pcm_s16le", "-t", f"{info['duration']:.6f}", "-f", "s16le",
                 "file:" + raw]
    args += ["-progress", "pipe:1", "-nostats"]
    progress = Progress("converting" if not soften else "converting again, softer", info["duration"])
    err_path = os.path.join(tmp, "ffmpeg.log")
    with open(err_path, "w") as err:
        with children.started(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"] + args,
                              stdout=subprocess.PIPE, stderr=err, text=True) as proc:
            for line in proc.stdout:
                key, _, value = line.strip().partition("=")
                if key == "out_time_us" and value.lstrip("-").isdigit():
                    progress.update(max(0, int(value)) / 1e6)
        code = proc.returncode
    with open(err_path, errors="replace") as f:
        errors = f.read()
    if code != 0:
        raise no_room(errors, tmp) or ConvertError(
            f"{info['name']} is damaged: ffmpeg stopped converting it ({ffmpeg_reason(errors)})")
    progress.finish()
    return m1v, raw if info["sound"] else None


def sound_frames(pictures, p):
    """How many Layer II frames the sound gets: the fewest that last as long as the picture (the
    Video-CD layout stops it a little early, see mpeg_mux.py)."""
    if p["vcd"]:
        return mpeg_mux.audio_frames_for(pictures)
    num, den = p["fps"]
    return max(1, -(-pictures * den * p["sample_rate"] // (num * mpeg_mux.AUDIO_FRAME_SAMPLES)))


def layer2(p):
    return ["-c:a", "mp2", "-b:a", str(SOUND_BITRATE), "-ar", str(p["sample_rate"]), "-ac", "2", "-f", "mp2"]


def encode_sound(raw, frames, pictures, p, tmp, children):
    """The sound for that many frames: the video's own as a loop (see seam.py), or silence."""
    mp2 = os.path.join(tmp, "sound.mp2")
    rate = p["sample_rate"]
    samples = frames * mpeg_mux.AUDIO_FRAME_SAMPLES
    err_path = os.path.join(tmp, "ffmpeg-sound.log")
    if not raw:
        code, errors = run_ffmpeg(children, ["-f", "lavfi", "-i", f"anullsrc=r={rate}:cl=stereo",
                                             "-af", f"atrim=end_sample={samples}", *layer2(p), "file:" + mp2],
                                  err_path)
    else:
        with open(err_path, "w") as err:
            with children.started(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "s16le",
                                   "-ar", str(rate), "-ac", "2", "-i", "pipe:0", *layer2(p), "file:" + mp2],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err) as proc:
                try:
                    num, den = p["fps"]
                    ends = pictures * den * rate // num
                    seam.encoder_input(raw, rate, samples, ends, proc.stdin.write)
                    proc.stdin.close()
                except BrokenPipeError:
                    pass
            code = proc.returncode
        with open(err_path, errors="replace") as f:
            errors = f.read()
    if code != 0:
        raise no_room(errors, tmp) or ConvertError(f"the sound could not be encoded ({ffmpeg_reason(errors)})")
    if raw:
        drop_first_frame(mp2, p)
    return mp2


def drop_first_frame(mp2, p):
    """The frame that primed the encoder goes (Layer II frames stand alone)."""
    with open(mp2, "rb") as f:
        header = f.read(4)
        if len(header) < 4:
            raise ConvertError("the sound could not be encoded (the encoder wrote no sound)")
        f.seek(144 * SOUND_BITRATE // p["sample_rate"] + ((header[2] >> 1) & 1))
        with open(mp2 + ".loop", "wb") as out:
            shutil.copyfileobj(f, out)
    os.replace(mp2 + ".loop", mp2)


class CheckAside(threading.Thread):
    """The movie's check on a thread of its own, so that what follows the writing of the movie runs
    meanwhile (the check is pure Python; filling the programs is mostly the system's file calls)."""

    def __init__(self, movie, layout):
        super().__init__(daemon=True)
        self.movie, self.layout, self.summary, self.failure = movie, layout, None, None
        self.start()

    def run(self):
        try:
            self.summary = check_movie.check(self.movie, False, self.layout)
        except Exception as e:  # handed to the thread that waits for it
            self.failure = e

    def result(self):
        self.join()
        if self.failure:
            raise self.failure
        return self.summary


def lay_out(video_es, audio_es, p, log, movie):
    """Writes the movie from the files of its streams; the layout it is checked against."""
    if p["vcd"]:
        mpeg_mux.mux(video_es, audio_es, log, movie)
        return "vcd"
    mpeg_mux.mux_any(video_es, audio_es, SOUND_BITRATE, p["sample_rate"], p["vbv"] // 8, log, movie)
    return "any"


def written(movie, write):
    """write(), that writes the movie, with a file system that fills up or refuses said in the
    user's terms."""
    try:
        return write()
    except OSError as e:
        if e.errno in (errno.ENOSPC, errno.EDQUOT):
            raise ConvertError(f"the folder {os.path.dirname(os.path.abspath(movie))} ran out of space "
                               f"for the movie")
        raise ConvertError(f"cannot write the movie {movie}: {e.strerror}")


def convert(path, out, screen=(16, 9), log=lambda s: None, children=None, tmp_parent=None, size=None, info=None,
            meanwhile=None, step=lambda s: None):
    """Writes the movie to out (through out.part); returns a summary dict. `info` is the video's probe,
    where the caller has it. `meanwhile(out)` runs once the movie is written, while its check may still
    run: a movie that then fails the check fails the conversion all the same. `step(text)` is told of
    each step after the encoding (which shows its own progress)."""
    children = children or Children()
    info = info or probe(path)
    p = check_size(info, screen, size)
    fps = p["fps"][0] / p["fps"][1]
    where = os.path.abspath(tmp_parent or tempfile.gettempdir())
    try:
        tmp = tempfile.mkdtemp(prefix="convert-", dir=where)
    except OSError as e:
        raise ConvertError(f"cannot make a working folder in the temporary folder {where}: {e.strerror}")
    try:
        # The encoded video, the decoded sound and the movie are in the temporary folder at once.
        need = info["duration"] * (p["bytes_per_second"] * 1.5 + p["sample_rate"] * 4)
        v = os.statvfs(tmp)
        if v.f_bavail * v.f_frsize < need:
            raise ConvertError(f"the temporary folder {where} has {free_text(where)} free; converting "
                               f"{info['name']} needs about {need / 1e6:.0f} MB there (set TMPDIR to a "
                               f"folder with more room)")
        expected = info["duration"] * fps
        for soften in range(0, 6 if p["vcd"] else 1):
            # A recording under way reads as a video that ends early, or as a damaged one.
            try:
                m1v, raw = encode(path, info, p, tmp, children, log, soften)
            except ConvertError:
                refuse_growing(path, info["name"], info.get("stat"))
                raise
            refuse_growing(path, info["name"], info.get("stat"))
            try:
                pictures = len(mpeg_mux.parse_video(m1v)[0])
            except mpeg_mux.MuxError as e:
                raise ConvertError(f"the converted video is not usable: {e}")
            if pictures < 0.5 * expected:
                raise ConvertError(f"{info['name']} is damaged: only {pictures / fps:.1f} s of its "
                                   f"{info['duration']:.1f} s could be read")
            if pictures < fps:
                raise ConvertError(f"{info['name']} is too short: {pictures} pictures (a movie needs at "
                                   f"least {math.ceil(fps)})")
            step("laying out the movie")
            audio_es = encode_sound(raw, sound_frames(pictures, p), pictures, p, tmp, children)
            try:
                layout = written(out, lambda: lay_out(m1v, audio_es, p, log, out + ".part"))
                if p["vcd"] or meanwhile is None:
                    # In the Video-CD layout, the check decides whether the picture is encoded again.
                    step("checking the movie")
                    summary = check_movie.check(out + ".part", False, layout)
                break
            except (mpeg_mux.MuxError, check_movie.Violation) as e:
                failure = e
                if not p["vcd"]:
                    raise ConvertError(f"the converted movie does not fit the player's layout: {e}")
        else:
            raise ConvertError(f"the converted movie does not fit the player's layout: {failure}")
        movie_size = os.path.getsize(out + ".part")
        if movie_size > MAX_STREAM_BYTES:
            raise ConvertError(f"{info['name']} made a {movie_size / 1e9:.1f} GB movie, more than a Windows "
                               f"program can carry")
        written(out, lambda: os.replace(out + ".part", out))
        if meanwhile:
            if not p["vcd"]:
                step("checking the movie")
                summary = CheckAside(out, layout)
            meanwhile(out)
        if isinstance(summary, CheckAside):
            try:
                summary = summary.result()
            except check_movie.Violation as e:
                raise ConvertError(f"the converted movie does not fit the player's layout: {e}")
        return dict(summary, seconds=pictures / fps, picture=p["picture"], frame=p["frame"], fps=p["fps"],
                    sound=info["sound"], source_seconds=info["duration"], peak=p["peak"],
                    sample_rate=p["sample_rate"], softened=soften)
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
    ap.add_argument("--size", default=None, help="the largest frame, WxH, or vcd (default 1280x720)")
    args = ap.parse_args()
    try:
        size = parse_size(args.size) if args.size else None
        s = convert(args.video, args.output, parse_screen(args.screen), size=size)
    except ConvertError as e:
        print(f"convert_video: {e}", file=sys.stderr)
        return 1
    print(f"{args.output}: {s['size']} bytes, {s['pictures']} pictures ({s['seconds']:.2f} s at "
          f"{s['fps'][0] / s['fps'][1]:.3f}/s), frame {s['frame'][0]} x {s['frame'][1]}, "
          f"picture {s['picture'][0]} x {s['picture'][1]} in it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
