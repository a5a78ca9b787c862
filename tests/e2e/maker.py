"""make-saver as the tests run it, and the small videos they make for it with ffmpeg."""
import contextlib
import os
import subprocess

from harness import BUILD, PANELS, REPO, temporary_folder
from wine import WIN32_BUILD, WIN64_BUILD

MAKE_SAVER = os.path.join(REPO, "scripts", "make-saver.sh")
CONVERT = os.path.join(REPO, "maker", "convert_video.py")
PANEL = PANELS[(1366, 768)]  # on the default test screen
SECONDS = 3
# The prebuilt programs each test build offers, and the names make-saver looks for.
TEMPLATES = {"moviesaver-template": os.path.join(BUILD, "moviesaver-template"),
             "moviesaver-template-32.exe": os.path.join(WIN32_BUILD, "moviesaver-template.exe"),
             "moviesaver-template-64.exe": os.path.join(WIN64_BUILD, "moviesaver-template.exe")}


@contextlib.contextmanager
def prebuilt_programs():
    """A folder of the prebuilt programs of the builds under test (those that exist)."""
    with temporary_folder("make-saver-programs-", 0o755) as folder:
        for name, path in TEMPLATES.items():
            if os.path.exists(path):
                os.symlink(path, os.path.join(folder, name))
        yield folder


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True, timeout=120)


def make_video(path, size, colour, sound, rotate=None, codec=("-c:v", "libx264", "-pix_fmt", "yuv420p"),
               seconds=SECONDS):
    """A coloured picture with a white square in its middle (a third of its shorter side) and a
    yellow box moving along its top."""
    w, h = size
    side = min(w, h) // 3
    picture = (f"color=c={colour}:s={w}x{h}:r=30:d={seconds},"
               f"drawbox=x={(w - side) // 2}:y={(h - side) // 2}:w={side}:h={side}:color=white:t=fill[bg];"
               f"color=c=yellow:s={side // 3}x{side // 3}:r=30:d={seconds}[box];"
               f"[bg][box]overlay=x='(W-w)*t/{seconds}':y={h // 12}[v]")
    args = ["-filter_complex", picture, "-map", "[v]", *codec]
    if sound:
        args = ["-f", "lavfi", "-i", f"sine=f=440:d={seconds}:sample_rate=48000"] + args + ["-map", "0:a"]
    if rotate is None:
        ffmpeg(*args, path)
        return
    # A phone's way: the picture stored lying down, and a rotation to show it upright (ffmpeg writes
    # the rotation only when it copies the stream).
    lying = path + ".lying.mp4"
    ffmpeg(*args, lying)
    ffmpeg("-i", lying, "-c", "copy", "-metadata:s:v:0", f"rotate={rotate}", path)
    os.unlink(lying)


def run_make_saver(args, cwd, env=None, timeout=600):
    return subprocess.run([MAKE_SAVER, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=timeout)


def processes_using(path):
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if path.encode() in f.read():
                        found.append(int(pid))
            except OSError:
                continue
    return found


# Four bars of known colour, left to right.
BARS = [(200, 60, 60), (60, 200, 60), (60, 60, 200), (190, 170, 70)]
# How a video names the matrix its picture is coded with: ffmpeg's scaler's name, and the tags written.
MATRIX_TAGS = {
    "bt709": ("bt709", ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                        "-color_range", "tv"]),
    "bt601": ("bt601", ["-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
                        "-color_range", "tv"]),
    # An untagged HD picture is read as BT.709, so that is how it is coded.
    "untagged": ("bt709", []),
}


def make_bars(path, tag, size=(1920, 1080), seconds=2):
    """The four bars side by side, coded (losslessly) with the matrix of the tag and tagged so."""
    w, h = size
    matrix, tags = MATRIX_TAGS[tag]
    sources = "".join(f"color=c=0x{r:02x}{g:02x}{b:02x}:s={w // 4}x{h}:r=30:d={seconds},format=rgb24[b{i}];"
                      for i, (r, g, b) in enumerate(BARS))
    graph = (sources + "".join(f"[b{i}]" for i in range(len(BARS))) + f"hstack={len(BARS)},"
             f"scale=flags=accurate_rnd+full_chroma_int:out_color_matrix={matrix}:out_range=tv,format=yuv420p[v]")
    ffmpeg("-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", *tags,
           path)


def bar_colours(shot):
    """The colour in the middle of each bar of a picture of the four bars (a screenshot of the panel)."""
    found = []
    for i in range(len(BARS)):
        x, y = shot.width * (2 * i + 1) // (2 * len(BARS)), shot.height // 2
        pixels = [shot.rgb[3 * ((y + dy) * shot.width + x + dx):][:3] for dx in (-8, 0, 8) for dy in (-8, 0, 8)]
        found.append(tuple(round(sum(p[c] for p in pixels) / len(pixels)) for c in range(3)))
    return found
