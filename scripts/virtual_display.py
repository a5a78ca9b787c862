"""A private X display and sound server to run the program on, and what one sees there: Xvfb with
the pointer and keyboard driven as a user would, a PulseAudio null sink whose sound can be measured,
screenshots, and one run of the program. The try-out (preview.py) plays a made program on them; the
tests' harness (tests/e2e/harness.py) builds on them."""
import contextlib
import math
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import zlib

from Xlib import X
from Xlib import display as xdisplay
from Xlib.protocol import display as xprotocol
from Xlib.protocol import event as xevent
from Xlib.ext import randr, xtest
from Xlib.error import XError


def wait_for(condition, timeout, what, interval=0.02):
    """Polls until condition() is truthy; returns its value, or fails naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def start_server(command, what, timeout=20):
    """Starts an X server that picks a free display number itself and writes it to a pipe
    (-displayfd): no number is guessed, so no other server can take it at the same moment. The
    server and its number, or (None, None) when it did not start."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(command + ["-displayfd", str(write_end)], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb") as announced:
        # The server writes the number once it listens; the pipe ends empty when it fails first.
        ready, _, _ = select.select([announced], [], [], timeout)
        number = announced.readline().strip() if ready else b""
    if not number.isdigit():
        proc.kill()
        proc.wait()
        return None, None
    return proc, int(number)


class XServer:
    """A private Xvfb of the given size; options go to Xvfb, user is the one it runs as."""

    def __init__(self, width=1366, height=768, options=(), user=None):
        self.width, self.height = width, height
        as_user = [] if user is None else ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]
        self.proc, number = start_server(
            as_user + ["Xvfb", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-ac", "-noreset",
                       *options], "Xvfb")
        if self.proc is None:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self.d = self.connect()
        self.root = self.d.screen().root
        # A key that a test holds down stays down: with the server's auto-repeat it would also be a
        # stream of presses and releases, each one input that ends the program.
        self.d.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)
        self.d.sync()

    def connect(self):
        # A fresh server now and then drops its very first connection; a second try gets through.
        for attempt in range(50):
            try:
                # python-xlib keeps one table of extension events for all connections; servers with
                # other extensions number those events differently, so each connection gets its own.
                xprotocol.Display.event_classes = xevent.event_class.copy()
                connection = xdisplay.Display(self.name)
                connection.display.event_classes = xprotocol.Display.event_classes
                return connection
            except Exception:
                if attempt == 49 or self.proc.poll() is not None:
                    raise
                time.sleep(0.1)

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        # A server that was killed outright (SIGKILL, a crash) leaves its socket behind, and its
        # lock where it took one (a server given -displayfd takes none).
        for path in self.left_behind():
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)

    def _files(self):
        number = self.name[1:]
        return f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}"

    def _holds_lock(self):
        try:
            with open(self._files()[0]) as f:
                return f.read().strip() == str(self.proc.pid)
        except OSError:
            return False

    def left_behind(self):
        """This server's lock and socket that are still there, once it has ended: not those of
        another server that has taken its display number since (its lock names it, its socket
        answers)."""
        lock, path = self._files()
        left = [lock] if self._holds_lock() else []
        if os.path.exists(path):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                try:
                    probe.connect(path)
                except ConnectionRefusedError:
                    left.append(path)
                except OSError:
                    pass
        return left

    # --- windows -----------------------------------------------------------------------------
    def atom(self, name):
        return self.d.intern_atom(name)

    def text(self, window, name="_NET_WM_NAME"):
        try:
            prop = window.get_full_property(self.atom(name), X.AnyPropertyType)
            if prop is None and name == "_NET_WM_NAME":
                return self.text(window, "WM_NAME")
        except XError:
            return None
        if prop is None:
            return None
        value = prop.value
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def cardinal(self, window, name):
        try:
            prop = window.get_full_property(self.atom(name), X.AnyPropertyType)
        except XError:
            return None
        return list(prop.value) if prop else None

    def top_levels(self):
        return self.root.query_tree().children

    def windows_named(self, name, pid=None, mapped=None):
        found = []
        for w in self.top_levels():
            try:
                if self.text(w) != name:
                    continue
                if pid is not None and (self.cardinal(w, "_NET_WM_PID") or [None])[0] != pid:
                    continue
                if mapped is not None and (w.get_attributes().map_state == X.IsViewable) != mapped:
                    continue
                found.append(w)
            except XError:
                continue
        return found

    def main_window(self, pid, timeout=20):
        """The player's main window once it is on the screen."""
        return wait_for(lambda: (self.windows_named("Form1", pid=pid, mapped=True) or [None])[0], timeout,
                        "the main window to be mapped")

    def bounds(self, window):
        """(left, top, width, height) of a window on the screen."""
        g = window.get_geometry()
        pos = self.root.translate_coords(window, 0, 0)
        return (pos.x, pos.y, g.width, g.height)

    def bounds_of_those_left(self, windows):
        """The bounds of those of the windows that still exist: one destroyed after it was listed
        (a cover going with its monitor) is gone."""
        found = []
        for window in windows:
            try:
                found.append(self.bounds(window))
            except XError:
                continue
        return found

    def children(self, window):
        return window.query_tree().children

    # --- pixels ------------------------------------------------------------------------------
    def grab(self, left, top, width, height):
        """Pixels of a screen area as rows of (r, g, b)."""
        image = self.root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        rows = []
        for y in range(height):
            base = y * width * 4
            rows.append([(data[base + 4 * x + 2], data[base + 4 * x + 1], data[base + 4 * x])
                         for x in range(width)])
        return rows

    def pixel(self, x, y):
        return self.grab(x, y, 1, 1)[0][0]

    def screenshot(self, left=0, top=0, width=None, height=None):
        """A screen area as an Image."""
        width = self.width - left if width is None else width
        height = self.height - top if height is None else height
        data = self.root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Image(width, height, bytes(rgb))

    # --- the screen's size (RandR) ------------------------------------------------------------
    def add_screen_mode(self, width, height):
        """Offers the X screen's one output a mode of that size (Xvfb has only its starting size, and
        can take sizes up to it). The mode lasts as long as the test's connection."""
        resources = randr.get_screen_resources(self.root)
        found = [m.id for m in resources.modes if (m.width, m.height) == (width, height)]
        if found:
            return found[0]
        name = f"{width}x{height}"
        info = dict(id=0, width=width, height=height, dot_clock=60 * width * height, h_sync_start=width,
                    h_sync_end=width, h_total=width, h_skew=0, v_sync_start=height, v_sync_end=height,
                    v_total=height, name_length=len(name), flags=0)
        mode = randr.create_mode(self.root, info, name).mode
        randr.add_output_mode(self.d, resources.outputs[0], mode)
        self.d.sync()
        return mode

    def resize(self, width, height):
        """What a display settings tool of the desktop (xrandr) does: the output switched to a mode of
        that size and the screen resized to it."""
        mode = self.add_screen_mode(width, height)
        resources = randr.get_screen_resources(self.root)
        crtc, output = resources.crtcs[0], resources.outputs[0]
        randr.set_crtc_config(self.d, crtc, resources.config_timestamp, 0, 0, 0, randr.Rotate_0, [])
        randr.set_screen_size(self.root, width, height, width * 254 // 960, height * 254 // 960)
        resources = randr.get_screen_resources(self.root)
        randr.set_crtc_config(self.d, crtc, resources.config_timestamp, 0, 0, mode, randr.Rotate_0, [output])
        self.d.sync()
        self.width, self.height = width, height

    # --- input -------------------------------------------------------------------------------
    def keycode(self, keysym_name):
        from Xlib import XK
        return self.d.keysym_to_keycode(XK.string_to_keysym(keysym_name))

    def key(self, name, press=True, release=True):
        code = self.keycode(name)
        if press:
            xtest.fake_input(self.d, X.KeyPress, code)
        if release:
            xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def button(self, number):
        xtest.fake_input(self.d, X.ButtonPress, number)
        xtest.fake_input(self.d, X.ButtonRelease, number)
        self.d.sync()

    def move(self, x, y, sync=True):
        """Moves the pointer to (x, y) as a mouse does: by the distance from where it is. An absolute
        XTest move reports the new position itself as the device's raw motion, and a program that
        follows raw motion (Wine does while it confines the pointer to a full-screen window) reads
        it as a jump by that much. Without sync, a burst of absolute moves with no round trip."""
        if not sync:
            xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
            return
        here = self.root.query_pointer()
        xtest.fake_input(self.d, X.MotionNotify, detail=True, x=x - here.root_x, y=y - here.root_y)
        there = self.root.query_pointer()
        assert (there.root_x, there.root_y) == (x, y), \
            f"the pointer went to {there.root_x}, {there.root_y}, not {x}, {y}"

    def send_delete(self, window):
        """What a window manager's close button sends."""
        from Xlib.protocol import event
        protocols = self.atom("WM_PROTOCOLS")
        ev = event.ClientMessage(window=window, client_type=protocols,
                                 data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(ev, event_mask=0)
        self.d.sync()


def is_black(rgb, tolerance=8):
    return all(c <= tolerance for c in rgb)


class Image:
    """Pixels as packed RGB rows, small enough a toolkit to save and compare screenshots."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def crop(self, left, top, width, height):
        stride = self.width * 3
        rows = (self.rgb[(top + y) * stride + left * 3:(top + y) * stride + (left + width) * 3] for y in range(height))
        return Image(width, height, b"".join(rows))

    def shrink(self, factor):
        """Every factor-th pixel of every factor-th row."""
        width, height = self.width // factor, self.height // factor
        stride = self.width * 3
        rows = []
        for y in range(height):
            row = self.rgb[y * factor * stride:y * factor * stride + width * factor * 3]
            picked = bytearray(width * 3)
            for c in range(3):
                picked[c::3] = row[c::3 * factor]
            rows.append(bytes(picked))
        return Image(width, height, b"".join(rows))

    def paste(self, other, left, top):
        stride = self.width * 3
        rgb = bytearray(self.rgb)
        for y in range(other.height):
            start = (top + y) * stride + left * 3
            rgb[start:start + other.width * 3] = other.rgb[y * other.width * 3:(y + 1) * other.width * 3]
        self.rgb = bytes(rgb)

    def brightest(self):
        """The largest colour value of any pixel: at most a few for a black area."""
        return max(self.rgb) if self.rgb else 0

    def lit_share(self, tolerance=24):
        """The share of pixels that are not black."""
        count = self.width * self.height
        if not count:
            return 0.0
        # Each colour value becomes a 0 or 1 byte; or-ing the three channels as big integers marks
        # the lit pixels with one set bit each.
        marks = self.rgb.translate(bytes(int(v > tolerance) for v in range(256)))
        lit = 0
        for c in range(3):
            lit |= int.from_bytes(marks[c::3], "big")
        return lit.bit_count() / count

    def save_png(self, path):
        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        stride = self.width * 3
        raw = b"".join(b"\0" + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


def read_png(path):
    """An Image from a PNG that save_png wrote (8-bit RGB, no filtering)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 2):
                raise ValueError(f"{path} is not 8-bit RGB")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows = []
    for y in range(height):
        if raw[y * (stride + 1)] != 0:
            raise ValueError(f"{path} uses a PNG row filter")
        rows.append(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    return Image(width, height, b"".join(rows))


class PulseServer:
    """A private PulseAudio daemon whose only sink is a null sink, so sound can be recorded."""

    SINK = "moviesaver_test"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="moviesaver-pulse-")
        self._start()

    def restart(self):
        """Kills the daemon and starts a new one on the same socket, as a desktop does after its sound
        server crashed."""
        self.proc.kill()
        self.proc.wait()
        # The dead daemon's socket stays behind; the new one is there once it listens.
        os.unlink(os.path.join(self.dir, "native"))
        self._start()

    def _start(self):
        socket = os.path.join(self.dir, "native")
        env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir, XDG_CONFIG_HOME=self.dir)
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", f"--load=module-null-sink sink_name={self.SINK}",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}",
             "--log-target=stderr", "--log-level=error"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.server = f"unix:{socket}"
        wait_for(lambda: os.path.exists(socket) or self.proc.poll() is not None, 20, "PulseAudio to start")
        if self.proc.poll() is not None:
            raise RuntimeError("PulseAudio did not start")

    def record_rms(self, seconds):
        """RMS level (0..1) of what reaches the null sink over the given time."""
        return rms(self.record(seconds))

    def record_levels(self, seconds, stretch=1.0):
        """RMS levels (0..1) of what reaches the null sink, one for each stretch of the given length."""
        data = self.record(seconds)
        size = int(44100 * stretch) * 4
        return [rms(data[i:i + size]) for i in range(0, len(data) - size + 1, size)]

    def record(self, seconds):
        """What reaches the null sink over the given time: 16-bit stereo at 44.1 kHz."""
        rec = subprocess.Popen(
            ["parec", f"--server={self.server}", f"--device={self.SINK}.monitor", "--raw", "--format=s16le",
             "--rate=44100", "--channels=2", "--latency-msec=50"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        chunks = []
        os.set_blocking(rec.stdout.fileno(), False)
        # The recording stream takes a moment to start; measure from its first data on.
        deadline = None
        give_up = time.monotonic() + 10
        while time.monotonic() < (deadline or give_up):
            select.select([rec.stdout], [], [], 0.1)
            chunk = rec.stdout.read()
            if chunk:
                chunks.append(chunk)
                deadline = deadline or time.monotonic() + seconds
        rec.terminate()
        rec.wait()
        return b"".join(chunks)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def reachable_sanitizer_options(environment, folder):
    """Points the sanitizers' suppression files at copies in the folder, which another user can
    enter: the checkout may sit where only its owner can (a clone in a private temporary folder)."""
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key not in environment:
            continue
        options = []
        for option in environment[key].split(":"):
            name, _, value = option.partition("=")
            if name == "suppressions" and value:
                target = os.path.join(folder, f"{key.lower()}-{os.path.basename(value)}")
                if not os.path.exists(target):
                    shutil.copyfile(value, target)
                    os.chmod(target, 0o644)
                option = f"{name}={target}"
            options.append(option)
        environment[key] = ":".join(options)


def rms(data):
    """RMS level (0..1) of 16-bit little-endian samples."""
    count = len(data) // 2
    if count == 0:
        return 0.0
    samples = struct.unpack(f"<{count}h", data[:count * 2])
    return math.sqrt(sum(s * s for s in samples) / count) / 32768


def player_environment(xserver, pulse=None, env=None):
    """The environment a program under test runs in: the test's display and sound server only."""
    environment = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
        "DISPLAY": xserver.name,
        # No sound server unless the test gives one: never the developer's own.
        "PULSE_SERVER": pulse.server if pulse else "unix:/nonexistent/pulse",
    }
    # MOVIESAVER_SCALING runs a suite with the picture stretched the other way.
    for key in ("GST_REGISTRY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "MOVIESAVER_SCALING"):
        if key in os.environ:
            environment[key] = os.environ[key]
    environment.update(env or {})
    return environment


class Player:
    """One run of a built program, in its own working directory."""

    def __init__(self, xserver, program, cwd=None, pulse=None, env=None, user=None, args=()):
        self.x = xserver
        self.cwd = cwd
        environment = player_environment(xserver, pulse, env)
        self.shared = None
        if user is not None:
            self.shared = tempfile.mkdtemp(prefix="moviesaver-shared-")
            program = self._reachable(program, environment)
        command = [program] + list(args)
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + command
        self._start(command, cwd, environment)

    def _start(self, command, cwd, environment):
        self.stdout_path = os.path.join(tempfile.mkdtemp(prefix="moviesaver-out-"), "out")
        self._out = open(self.stdout_path + ".stdout", "wb")
        self._err = open(self.stdout_path + ".stderr", "wb")
        self.proc = subprocess.Popen(command, cwd=cwd, env=environment, stdout=self._out, stderr=self._err)
        self.pid = self.proc.pid

    def _reachable(self, program, environment):
        """Copies what the program reads into a folder any user can enter: the checkout and the build
        may sit where only their owner can (a clone in a private temporary folder). Returns the
        program's copy and points the sanitizers' suppression files at their copies."""
        os.chmod(self.shared, 0o755)
        copy = os.path.join(self.shared, os.path.basename(program))
        shutil.copyfile(program, copy)
        os.chmod(copy, 0o755)
        reachable_sanitizer_options(environment, self.shared)
        return copy

    def stderr(self):
        with open(self.stdout_path + ".stderr", "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        with open(self.stdout_path + ".stdout", "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.proc.poll() is None

    def ended_within(self, seconds):
        """True when the program ends within the time; it is left running otherwise."""
        try:
            self.proc.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def wait_exit(self, timeout=15):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout}s; stderr: {self.stderr()}")

    def main_window(self, timeout=20):
        return self.x.main_window(self.pid, timeout)

    def panel(self, timeout=20):
        main = self.main_window(timeout)
        return wait_for(lambda: (self.x.children(main) or [None])[0], timeout, "the movie panel")

    def panel_bounds(self, timeout=20):
        """The panel's bounds on the screen (the Windows player answers the same from Windows)."""
        return self.x.bounds(self.panel(timeout))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self._out.close()
        self._err.close()
        shutil.rmtree(os.path.dirname(self.stdout_path), ignore_errors=True)
        if self.shared:
            shutil.rmtree(self.shared, ignore_errors=True)


def movie_shows(xserver, bounds, samples=5):
    """True when the inside of the panel is not plain black."""
    left, top, width, height = bounds
    points = [(left + width * i // (samples + 1), top + height * j // (samples + 1))
              for i in range(1, samples + 1) for j in range(1, samples + 1)]
    return sum(not is_black(xserver.pixel(x, y), 24) for x, y in points) >= len(points) // 2
