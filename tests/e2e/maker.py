"""make-saver as the tests run it, and the small videos they make for it with ffmpeg."""
import os
import subprocess

from harness import PANELS, REPO

MAKE_SAVER = os.path.join(REPO, "scripts", "make-saver.sh")
CONVERT = os.path.join(REPO, "resources", "convert_video.py")
PANEL = PANELS[(1366, 768)]  # on the default test screen
SECONDS = 3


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
