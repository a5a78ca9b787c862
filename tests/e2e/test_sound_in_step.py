"""The first pass's sound in step with its picture: a movie whose picture flashes white at the very moment
its sound clicks, played on a private sound server, the flashes timed on the screen and the clicks in
what reaches the null sink, both on the same clock. A sound server whose sink already runs (something is
recording it) and a fresh one, whose null sink has only just started and is slow to play a first stream
(the way a desktop's suspended sink is)."""
import array
import os
import select
import subprocess
import threading
import time

import pytest

from harness import BUILD, REPO, PulseServer, wait_for

RATE = 44100
FLASHES = (1.0, 2.0)  # where the movie flashes and clicks, in seconds from its first picture
# The goal is 40 ms; the bound leaves room for the watcher's looks and the server's scheduling, and
# still catches a sound that runs a few tenths of a second behind.
BOUND = 0.1
CLICK = 0.1 * 32768  # a sample this loud starts a click; the rest of the sound is silence
LIT = 128            # the mean green of the watched pixels in a flash; the rest of the picture is black


@pytest.fixture(scope="module")
def flash_program(tmp_path_factory):
    """A program carrying a three-second movie, black but for two white pictures at each flash, its
    sound silent but for a 20 ms burst of 1 kHz at each."""
    folder = tmp_path_factory.mktemp("moviesaver-flash")
    movie = os.path.join(folder, "flash.mpg")
    frames = "+".join(f"between(N,{round(t * 25)},{round(t * 25) + 1})" for t in FLASHES)
    bursts = "+".join(f"between(t,{t},{t + 0.02})" for t in FLASHES)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c=black:s=352x288:r=25:d=3,format=yuv420p,geq=lum='if({frames},235,16)':cb=128:cr=128",
                    "-f", "lavfi", "-i", f"aevalsrc='if({bursts},0.6*sin(2*PI*1000*t),0)':s={RATE}:d=3",
                    "-c:v", "mpeg1video", "-b:v", "1500k", "-c:a", "mp2", "-b:a", "224k", "-f", "mpeg", movie],
                   check=True, timeout=120)
    program = os.path.join(folder, "moviesaver-flash")
    subprocess.run(["python3", os.path.join(REPO, "maker", "fill_program.py"),
                    os.path.join(BUILD, "moviesaver-template"), movie, program], check=True, capture_output=True,
                   timeout=60)
    return program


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

    def __init__(self, xserver):
        self.flashes = []
        self._connection = xserver.connect()
        self._where = (xserver.width // 2 - 2, xserver.height // 2 - 2)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch)
        self._thread.start()

    def _watch(self):
        from Xlib import X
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


@pytest.fixture
def fresh_pulse():
    server = PulseServer()
    yield server
    server.close()


@pytest.mark.parametrize("sink", ["running", "just started"])
def test_the_first_pass_sound_is_in_step_with_its_picture(xserver, launch, workdir, fresh_pulse, flash_program,
                                                          sink):
    recording = TimedRecording(fresh_pulse)
    watch = None
    try:
        if sink == "running":
            wait_for(lambda: recording.pieces, 20, "the null sink to play")
        watch = FlashWatch(xserver)
        player = launch(xserver, exe=flash_program, cwd=workdir, pulse=fresh_pulse)
        wait_for(lambda: len(watch.flashes) >= len(FLASHES), 30, "the first pass's flashes on the screen")
        wait_for(lambda: len(recording.clicks()) >= len(FLASHES), 30, "the first pass's clicks at the null sink")
        assert player.running()
    finally:
        if watch:
            watch.close()
        recording.close()
    flashes, clicks = watch.flashes[:len(FLASHES)], recording.clicks()[:len(FLASHES)]
    offsets = [round((click - flash) * 1000) for flash, click in zip(flashes, clicks)]
    print(f"sound - picture, ms: {offsets}")
    assert all(abs(offset) <= BOUND * 1000 for offset in offsets), \
        f"the sound ran {offsets} ms from its picture (later when positive)"
