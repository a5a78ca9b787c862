"""Real Wayland compositors for the tests, headless and private: sway (layer shell) and weston (no
layer shell), run as an unprivileged user with a runtime folder of their own, and the program, a
pointer and keys on them. Screenshots come from the compositor (grim, weston's screenshooter)."""
import os
import shutil
import signal
import subprocess
import tempfile

from harness import binary, wait_for
from virtual_display import reachable_sanitizer_options

# sway will not run as root, nor should a test's compositor: an unprivileged user, as the
# XScreenSaver tests use.
USER = 65534


def as_user(command):
    if os.geteuid() != 0:
        return command
    return ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups"] + command


def read_ppm(data):
    """Width, height and packed RGB rows of a binary PPM."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit binary PPM"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


class Shot:
    """One output's pixels."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop_signature(self, bounds):
        """A coarse grid of the rectangle's pixels, to tell pictures apart."""
        return tuple(self.pixel(x, y) for x, y in grid(*bounds, 8))


def is_black(rgb, tolerance=24):
    return all(c <= tolerance for c in rgb)


def grid(left, top, width, height, samples=6):
    return [(left + width * i // (samples + 1), top + height * j // (samples + 1))
            for i in range(1, samples + 1) for j in range(1, samples + 1)]


def shows_movie(shot, bounds):
    """Most of the inside of the rectangle is not black."""
    points = grid(*bounds)
    return sum(not is_black(shot.pixel(x, y)) for x, y in points) >= len(points) * 3 // 4


def black_outside(shot, bounds, band=4):
    """Every pixel of the margins around the rectangle, read along lines a few pixels off it and
    at the output's edges, is black."""
    left, top, width, height = bounds
    right, bottom = left + width, top + height
    rows = [0, top - band, bottom + band - 1, shot.height - 1]
    columns = [0, left - band, right + band - 1, shot.width - 1]
    points = [(x, y) for y in rows for x in range(0, shot.width, 7)]
    points += [(x, y) for x in columns for y in range(0, shot.height, 7)]
    return all(is_black(shot.pixel(x, y)) for x, y in points)


def fills_exactly(shot, bounds, samples=24):
    """The picture reaches every edge of the rectangle and not a pixel beyond: along each edge the
    pixels just inside are the movie's, those just outside black."""
    left, top, width, height = bounds
    right, bottom = left + width - 1, top + height - 1
    inside, outside = [], []
    for i in range(1, samples + 1):
        x = left + width * i // (samples + 1)
        y = top + height * i // (samples + 1)
        inside += [(x, top), (x, bottom), (left, y), (right, y)]
        outside += [(x, top - 1), (x, bottom + 1), (left - 1, y), (right + 1, y)]
    lit = sum(not is_black(shot.pixel(x, y)) for x, y in inside)
    return lit >= len(inside) * 9 // 10 and all(is_black(shot.pixel(x, y)) for x, y in outside)


def all_black(shot):
    return all(is_black(shot.pixel(x, y)) for x, y in grid(0, 0, shot.width, shot.height, 12))


class Compositor:
    """A compositor's private folder, its user's runtime folder and the programs started on it."""

    def __init__(self, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.dir, 0o755)
        self.runtime = os.path.join(self.dir, "runtime")
        self.home = os.path.join(self.dir, "home")
        for path in (self.runtime, self.home):
            os.mkdir(path, 0o700)
            if os.geteuid() == 0:
                os.chown(path, USER, USER)
        self.proc = None
        self.display = None
        self.started = []

    def base_env(self):
        return {"PATH": "/usr/bin:/bin", "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime}

    def env(self, extra=None):
        """A client's environment: this compositor alone, no X display, no sound server."""
        environment = self.base_env()
        environment.update({"WAYLAND_DISPLAY": self.display, "PULSE_SERVER": "unix:/nonexistent/pulse"})
        if "GST_REGISTRY" in os.environ:
            environment["GST_REGISTRY"] = os.path.join(self.home, "registry.bin")
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                environment[key] = os.environ[key]
        # The compositor's user reads the suppressions too, wherever the checkout is.
        reachable_sanitizer_options(environment, self.dir)
        environment.update(extra or {})
        return environment

    def wait_for_socket(self):
        def socket_up():
            if self.proc.poll() is not None:
                raise AssertionError(f"the compositor ended at start:\n{self.log()}")
            names = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
            return names[0] if names else None
        self.display = wait_for(socket_up, 30, "the compositor's socket")

    def log(self):
        try:
            with open(os.path.join(self.dir, "compositor.log"), errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def start_compositor(self, command, env):
        log = open(os.path.join(self.dir, "compositor.log"), "w")
        self.proc = subprocess.Popen(as_user(command), env=env, cwd=self.home, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        log.close()
        try:
            self.wait_for_socket()
        except BaseException:
            self.close()
            raise

    def run(self, command, **kwargs):
        return subprocess.run(as_user(command), env=self.env(), cwd=self.home, capture_output=True, timeout=30,
                              **kwargs)

    def key(self, name):
        """A key pressed and released on a virtual keyboard of its own, given time to be bound."""
        self.type("-k", name)

    def type(self, *args):
        """wtype's keys and modifiers, on a virtual keyboard of its own, given time to be bound."""
        result = self.run(["wtype", "-s", "300"] + list(args))
        assert result.returncode == 0, result.stderr.decode(errors="replace")

    def program(self, name="moviesaver-clip", env=None, workdir=None):
        """The program started as the compositor's user from a copy of its own, in a working folder
        of its own."""
        copy = os.path.join(self.dir, name)
        if not os.path.exists(copy):
            shutil.copyfile(binary(name), copy)
            os.chmod(copy, 0o755)
        if workdir is None:
            workdir = tempfile.mkdtemp(prefix="work-", dir=self.dir)
            os.chmod(workdir, 0o755)
            if os.geteuid() == 0:
                os.chown(workdir, USER, USER)
        proc = subprocess.Popen(as_user([copy]), env=self.env(env), cwd=workdir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        proc.workdir = workdir
        self.started.append(proc)
        return proc

    def pointer(self):
        """A virtual pointer that stays on the seat until the compositor goes."""
        proc = subprocess.Popen(as_user([binary("wayland_pointer")]), env=self.env(), cwd=self.home,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.started.append(proc)
        assert proc.stdout.readline().strip() == "ready", "the virtual pointer did not start"
        return Pointer(proc)

    def close(self):
        for proc in self.started:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Pointer:
    def __init__(self, proc):
        self.proc = proc

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "ok", f"the pointer did not take: {line}"

    def move(self, dx, dy):
        self.command(f"move {dx} {dy}")

    def to(self, x, y, layout_width, layout_height):
        self.command(f"to {x} {y} {layout_width} {layout_height}")

    def button(self, code):
        self.command(f"button {code}")

    def wheel(self, steps):
        self.command(f"wheel {steps}")


class Sway(Compositor):
    """Headless sway with two outputs: HEADLESS-1 of 1920 x 1080 at scale 1, and right of it
    HEADLESS-2 of 1280 x 720 at scale 2 (640 x 360 logical)."""

    OUTPUTS = {"HEADLESS-1": ((0, 0), (1920, 1080), 1), "HEADLESS-2": ((1920, 0), (1280, 720), 2)}

    def __init__(self):
        super().__init__("moviesaver-sway-")
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\n")
            for name, ((x, y), (w, h), scale) in self.OUTPUTS.items():
                f.write(f"output {name} mode {w}x{h} position {x} {y} scale {scale}\n")
        os.chmod(config, 0o644)
        env = self.base_env()
        env.update({"WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"})
        env.update(self.backend_env())
        self.start_compositor(["sway", "-c", config], env)
        try:
            self.swaysock = wait_for(lambda: next((os.path.join(self.runtime, n) for n in os.listdir(self.runtime)
                                                   if n.startswith("sway-ipc")), None), 30, "sway's IPC socket")
            wait_for(self.outputs_ready, 30, "sway's outputs")
        except BaseException:
            self.close()
            raise

    def backend_env(self):
        return {"WLR_BACKENDS": "headless", "WLR_HEADLESS_OUTPUTS": "2"}

    def env(self, extra=None):
        environment = super().env(extra)
        environment["SWAYSOCK"] = self.swaysock
        return environment

    def swaymsg(self, *args):
        result = self.run(["swaymsg"] + list(args))
        assert result.returncode == 0, result.stderr.decode(errors="replace")
        return result.stdout.decode()

    def windows(self):
        """The toplevel windows sway shows: name, app id and place in the layout."""
        import json
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("app_id") and node.get("visible"):
                found.append((node.get("name"), node["app_id"], node["rect"]))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.swaymsg("-t", "get_tree", "-r")))
        return found

    def outputs_ready(self):
        import json
        outputs = json.loads(self.swaymsg("-t", "get_outputs", "-r"))
        return all(any(o["name"] == name and o["scale"] == scale and o["rect"]["width"] == w // scale
                       for o in outputs)
                   for name, (_, (w, h), scale) in self.OUTPUTS.items())

    def logical(self, name):
        """An output's place in the layout, logical pixels: left, top, width, height."""
        (x, y), (w, h), scale = self.OUTPUTS[name]
        return x, y, w // scale, h // scale

    def layout_size(self):
        right = max(x + w for x, _, w, _ in map(self.logical, self.OUTPUTS))
        bottom = max(y + h for _, y, _, h in map(self.logical, self.OUTPUTS))
        return right, bottom

    def screenshot(self, output, cursor=False):
        result = self.run(["grim"] + (["-c"] if cursor else []) + ["-t", "ppm", "-o", output, "-"])
        assert result.returncode == 0, result.stderr.decode(errors="replace")
        return Shot(*read_ppm(result.stdout))


class SwayOnX(Sway):
    """sway with its two outputs in windows of a private X server, side by side, 1024 x 768 each:
    unlike headless ones, such an output can be taken away while clients use it (its window closed,
    as a monitor is unplugged)."""

    OUTPUTS = {"X11-1": ((0, 0), (1024, 768), 1), "X11-2": ((1024, 0), (1024, 768), 1)}

    def __init__(self, xserver):
        self.xserver = xserver
        # wlroots looks the window manager's atoms up without making them, as on a desktop whose
        # window manager has long made them; without them it could not be told to close a window.
        for name in ("WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING"):
            xserver.d.intern_atom(name)
        xserver.d.sync()
        super().__init__()

    def backend_env(self):
        return {"WLR_BACKENDS": "x11", "WLR_X11_OUTPUTS": "2", "DISPLAY": self.xserver.name}

    def unplug(self, output):
        """The output's window closed as a window manager closes one: wlroots takes the output away."""
        import json

        from Xlib import X
        from Xlib.protocol import event
        d = self.xserver.d
        title = d.intern_atom("_NET_WM_NAME")

        def named(window):
            name = window.get_full_property(title, X.AnyPropertyType)
            return name is not None and name.value.endswith(output.encode())  # "wlroots - X11-2"
        window = next(w for w in self.xserver.root.query_tree().children if named(w))
        close = event.ClientMessage(window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                                    data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(close)
        d.sync()
        wait_for(lambda: all(o["name"] != output for o in json.loads(self.swaymsg("-t", "get_outputs", "-r"))),
                 20, f"sway to let {output} go")
        self.OUTPUTS = {name: place for name, place in self.OUTPUTS.items() if name != output}


class Weston(Compositor):
    """Headless weston 10 (no layer shell) with one output, its screenshooter open to clients."""

    def __init__(self, width, height, idle_time=0):
        """`idle_time`: the seconds without input after which it puts its output to sleep (0: never)."""
        super().__init__("moviesaver-weston-")
        self.width, self.height = width, height
        self.start_compositor(["weston", "--backend=headless-backend.so", "--use-pixman", "--debug",
                               f"--width={width}", f"--height={height}", f"--idle-time={idle_time}"], self.base_env())

    def screenshot(self):
        """The output through weston's screenshooter, which writes a PNG into the working folder."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.dir)
        os.chmod(folder, 0o777)
        result = subprocess.run(as_user(["weston-screenshooter"]), env=self.env(), cwd=folder, capture_output=True,
                                timeout=30)
        assert result.returncode == 0, result.stderr.decode(errors="replace")
        names = [n for n in os.listdir(folder) if n.endswith(".png")]
        assert names, "weston's screenshooter wrote nothing"
        shot = read_png_any(os.path.join(folder, names[0]))
        shutil.rmtree(folder, ignore_errors=True)
        return shot


def read_png_any(path):
    """A Shot from an 8-bit RGB or RGBA PNG with any row filters."""
    import struct
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "not an 8-bit RGB(A) PNG"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        previous = line
    pixels = b"".join(rows)
    if channels == 4:
        pixels = b"".join(pixels[i:i + 3] for i in range(0, len(pixels), 4))
    return Shot(width, height, pixels)
