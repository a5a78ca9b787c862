"""A movie whose picture flashes white at the very moment its sound clicks, and the watchers that time
both from outside on one clock (time.monotonic()): the flashes on the X screen, the clicks in what reaches
a PulseAudio null sink. The tests and the benchmark measure the sound against the picture with them."""
import array
import os
import select
import subprocess
import threading
import time

from Xlib import X
from Xlib import display as xdisplay

RATE = 44100
FLASHES = (1.0, 2.0)  # where the movie flashes and clicks, in seconds from its first picture
SECONDS = 3
CLICK = 0.1 * 32768  # a sample this loud starts a click; the rest of the sound is silence
LIT = 128            # the mean green of the watched pixels in a flash; the rest of the picture is black


def make_flash_movie(path):
    """A three-second MPEG-1 system stream, black but for two white pictures at each flash, its sound
    silent but for a 20 ms burst of 1 kHz at each."""
    frames = "+".join(f"between(N,{round(t * 25)},{round(t * 25) + 1})" for t in FLASHES)
    bursts = "+".join(f"between(t,{t},{t + 0.02})" for t in FLASHES)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c=black:s=352x288:r=25:d={SECONDS},format=yuv420p,"
                    f"geq=lum='if({frames},235,16)':cb=128:cr=128",
                    "-f", "lavfi", "-i", f"aevalsrc='if({bursts},0.6*sin(2*PI*1000*t),0)':s={RATE}:d={SECONDS}",
                    "-c:v", "mpeg1video", "-b:v", "1500k", "-c:a", "mp2", "-b:a", "224k", "-f", "mpeg", path],
                   check=True, timeout=120)


class TimedRecording:
    """What reaches the null sink, each piece stamped with when it came (time.monotonic())."""

    def __init__(self, pulse):
        self.pieces = []
        self._proc = subprocess.Popen(
            ["parec", f"--server={pulse.server}", f"--device={pulse.SINK}.monitor", "--raw", "--format=s16le",
             f"--rate={RATE}", "--channels=2", "--latency-msec=10"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(self._proc.stdout.fileno(), False)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._read)
        self._thread.start()

    def _read(self):
        while not self._stop.is_set():
            select.select([self._proc.stdout], [], [], 0.05)
            piece = self._proc.stdout.read()
            if piece:
                self.pieces.append((time.monotonic(), piece))

    def close(self):
        self._stop.set()
        self._thread.join()
        self._proc.terminate()
        self._proc.wait()

    def clicks(self):
        """When each click reached the sink. A sample's time is its place in the recording after the
        recording's start, that start taken from the piece that came soonest after its samples (past
        the recording's first second, whose pieces may come in a burst)."""
        pieces = list(self.pieces)
        if not pieces:
            return []
        start, count = None, 0
        for at, piece in pieces:
            count += len(piece) // 4
            if at > pieces[0][0] + 1.0:
                start = min(start, at - count / RATE) if start is not None else at - count / RATE
        if start is None:
            return []
        left = array.array("h", b"".join(piece for _, piece in pieces)[:count * 4])[0::2]
        found, i = [], 0
        while i < len(left):
            if abs(left[i]) > CLICK:
                found.append(start + i / RATE)
                i += RATE // 2
            else:
                i += 1
        return found


class FlashWatch:
    """When the middle of the screen turns white, looked at as often as the X server answers."""

    def __init__(self, display, width, height):
        self.flashes = []
        self._connection = xdisplay.Display(display)
        self._where = (width // 2 - 2, height // 2 - 2)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch)
        self._thread.start()

    def _watch(self):
        root = self._connection.screen().root
        lit = False
        while not self._stop.is_set():
            data = root.get_image(*self._where, 4, 4, X.ZPixmap, 0xFFFFFFFF).data
            now = time.monotonic()
            bright = sum(data[1::4]) / 16 > LIT
            if bright and not lit:
                self.flashes.append(now)
            lit = bright

    def close(self):
        self._stop.set()
        self._thread.join()
        self._connection.close()


def offsets(flashes, clicks, count=len(FLASHES)):
    """The first flashes' clicks against them, in ms (later when positive)."""
    return [round((click - flash) * 1000) for flash, click in zip(flashes[:count], clicks[:count])]
