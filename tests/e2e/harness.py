"""Drives the real program on a private X server and sound server, and looks at it from outside."""
import contextlib
import os
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import Xlib.error
from Xlib import X

import virtual_display
# The display, the sound server and one run of a program, as the try-out has them; the tests take
# them from here.
from virtual_display import (Image, PulseServer, XServer, is_black, movie_shows,  # noqa: F401
                             player_environment, read_png, rms, wait_for)

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("MOVIESAVER_BUILD", os.path.join(REPO, "build"))

# The movies the builds carry: the shipped one, and the test builds' three-second clip.
MOVIE = os.path.join(REPO, "resources", "movie.mpg")
CLIP = os.path.join(REPO, "resources", "clip.mpg")
# The file the program writes its movie to, in its working folder.
WORKING_FILE = "tovan.mpg"


def working_file(folder):
    return os.path.join(folder, WORKING_FILE)


def panel_in(left, top, width, height):
    """The panel the program lays out in an area (the screen, or a host's window): an eighth of its
    size in from the left and top, three quarters of it wide and high, each truncated."""
    return (left + int(width / 8), top + int(height / 8), int(width / 4 * 3), int(height / 4 * 3))


# The same rule worked out by hand on the test screens, as the user would measure it.
PANELS = {(1366, 768): (170, 96, 1024, 576), (1024, 768): (128, 96, 768, 576)}


def binary(name):
    """Path of a built executable: the player at the top of the build, test builds under tests/."""
    for candidate in (os.path.join(BUILD, name), os.path.join(BUILD, "tests", name)):
        if os.path.exists(candidate):
            return candidate
    raise FileNotFoundError(f"{name} is not built in {BUILD}")


def preload(library):
    """LD_PRELOAD's value that loads a probe into the program: in a sanitizer build, after the
    sanitizers' runtime it links, which must come first."""
    linked = subprocess.run(["ldd", library], capture_output=True, text=True).stdout.splitlines()
    runtimes = [line.split("=>")[1].split()[0] for line in linked
                if "=>" in line and os.path.basename(line.split()[0]).startswith(("libasan.", "libubsan."))]
    return " ".join(runtimes + [library])


@contextlib.contextmanager
def temporary_folder(prefix, mode):
    """A folder of the test's own with these permissions, removed with all it holds afterwards."""
    path = tempfile.mkdtemp(prefix=prefix)
    try:
        os.chmod(path, mode)
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


@contextlib.contextmanager
def openbox(xserver):
    """openbox managing the server's screen: a reparenting window manager that keeps full-screen
    windows full screen and docks in a layer of their own."""
    home = tempfile.mkdtemp(prefix="moviesaver-wm-")
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": xserver.name, "HOME": home}
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        # openbox names itself before it serves map requests, and drops those that come in between:
        # it manages the screen once it frames a window of ours.
        screen = xserver.d.screen()
        probe = xserver.root.create_window(0, 0, 16, 16, 0, screen.root_depth, X.InputOutput, X.CopyFromParent)

        def managing():
            if not xserver.cardinal(xserver.root, "_NET_SUPPORTING_WM_CHECK"):
                return False
            probe.map()
            xserver.d.sync()
            return probe.query_tree().parent != xserver.root
        wait_for(managing, 20, "openbox to manage the screen", interval=0.2)
        frame = probe.query_tree().parent
        probe.destroy()
        xserver.d.sync()
        # The client library gives the probe's id to the next window it makes: until openbox has let
        # the probe go, it would take that window for the probe and put it in the probe's frame.
        wait_for(lambda: not exists(frame), 10, "openbox to let the probe window go", interval=0.05)
        yield manager
    finally:
        manager.kill()
        manager.wait()
        shutil.rmtree(home, ignore_errors=True)


def cover(xserver, left, top, width, height):
    """A window over the area, override-redirect, as a screen locker maps one."""
    screen = xserver.d.screen()
    window = xserver.root.create_window(left, top, width, height, 0, screen.root_depth, X.InputOutput,
                                        X.CopyFromParent, background_pixel=screen.white_pixel,
                                        override_redirect=True)
    window.map()
    xserver.d.sync()
    return window


def exists(window):
    try:
        window.get_geometry()
        return True
    except (Xlib.error.BadDrawable, Xlib.error.BadWindow):
        return False


class SilentSoundServer:
    """A socket that takes connections where a sound server would, and never says a word."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="moviesaver-silent-")
        path = os.path.join(self.dir, "native")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.server = f"unix:{path}"
        self.connections = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping.is_set():
            if select.select([self.listener], [], [], 0.05)[0]:
                connection, _ = self.listener.accept()
                self.connections.append(connection)

    def close(self):
        self.stopping.set()
        self.thread.join()
        for connection in self.connections:
            connection.close()
        self.listener.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Player(virtual_display.Player):
    """One run of a built program (by its name in the build) or of the program at exe."""

    def __init__(self, xserver, name="moviesaver-clip", exe=None, **kwargs):
        super().__init__(xserver, exe or binary(name), **kwargs)


def panel_signature(xserver, bounds, grid=6):
    left, top, width, height = bounds
    return tuple(xserver.pixel(left + width * i // (grid + 1), top + height * j // (grid + 1))
                 for i in range(1, grid + 1) for j in range(1, grid + 1))


def picture_moves(xserver, bounds):
    signature = panel_signature(xserver, bounds)
    wait_for(lambda: panel_signature(xserver, bounds) != signature, 5, "the picture to move")


def playing(start, xserver, workdir, **kwargs):
    """A copy started in workdir (by a launch, wine or wine32 fixture), its main window up and its
    picture on the screen."""
    player = start(xserver, cwd=workdir, **kwargs)
    player.main_window(30)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    return player, bounds


def check_picture_fills_exactly(xserver, bounds, grabs=6):
    """Over a few grabs of a moving picture, the pixels on the area's own edges show the picture and the
    two-pixel ring just outside them stays black."""
    left, top, width, height = bounds
    edges = {"top": [], "bottom": [], "left": [], "right": []}
    outside = []
    for _ in range(grabs):
        area = xserver.grab(left - 2, top - 2, width + 4, height + 4)
        inner = [row[2:-2] for row in area[2:-2]]
        edges["top"].append(inner[0])
        edges["bottom"].append(inner[-1])
        edges["left"].append([row[0] for row in inner])
        edges["right"].append([row[-1] for row in inner])
        outside += area[0] + area[1] + area[-1] + area[-2] + [p for row in area for p in row[:2] + row[-2:]]
        signature = panel_signature(xserver, bounds)
        wait_for(lambda: panel_signature(xserver, bounds) != signature, 5, "the picture to move")
    assert all(is_black(p) for p in outside), "the picture spills over the panel's bounds"
    bevel = {"top": (255, 255, 255), "left": (255, 255, 255), "bottom": (128, 128, 128), "right": (128, 128, 128)}
    for name, seen in edges.items():
        # The movie's pixels: neither the bevel's colour nor the bare black panel, or else moving.
        def movie_pixel(i):
            values = {grab[i] for grab in seen}
            return len(values) > 1 or not (is_black(seen[-1][i]) or seen[-1][i] == bevel[name])
        shown = sum(movie_pixel(i) for i in range(len(seen[0])))
        assert shown > len(seen[0]) // 2, f"the {name} edge of the panel does not show the picture"


def file_position(pid, path_suffix):
    """The read offset of the process's open file ending in path_suffix, or None."""
    fd_dir = f"/proc/{pid}/fd"
    try:
        for fd in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, fd)).endswith(path_suffix):
                    with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                        for line in info:
                            if line.startswith("pos:"):
                                return int(line.split()[1])
            except OSError:
                continue
    except OSError:
        return None
    return None


class RestartWatch:
    """Sees the player start its movie again: each pass reads the working file from its start.

    Within a pass the read offset only grows, and it reaches the end of the file a while before the
    pass's last picture; a restart takes it back down, after which the reader races ahead to fill
    its buffers (past the file's middle within a few milliseconds). So any fall counts, once the
    offset has reached the furthest point seen since the last restart, and a late poll still sees
    it."""

    def __init__(self, pid, name=WORKING_FILE):
        self.pid, self.suffix = pid, "/" + name
        self.last = 0
        self.furthest = 0
        self.armed = False
        self.times = []

    def poll(self):
        position = file_position(self.pid, self.suffix)
        if position is not None:
            if position < self.last and self.armed:
                self.times.append(time.monotonic())
                self.armed = False
            if position >= self.furthest:
                self.furthest = position
                self.armed = True
            self.last = position
        return len(self.times)

    def wait(self, count, timeout):
        wait_for(lambda: self.poll() >= count, timeout, f"{count} restarts of the movie", interval=0.005)


def picture_signature(xserver, bounds, columns=8, rows=6):
    """Colours at a grid of points in an area, all from one grab so that they belong to one picture."""
    left, top, width, height = bounds
    data = xserver.root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data
    points = []
    for j in range(rows):
        for i in range(columns):
            base = ((height * (2 * j + 1) // (2 * rows)) * width + width * (2 * i + 1) // (2 * columns)) * 4
            points.append((data[base + 2], data[base + 1], data[base]))
    return points


def signature_distance(a, b):
    """Mean difference per colour channel between two signatures (0..255)."""
    return sum(abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q)) / (3 * len(a))


class PictureRestartWatch:
    """Sees the movie start again by its picture: the picture first seen comes back after having moved
    well away from it. Playback is deterministic, so every pass shows the same pictures."""

    def __init__(self, xserver, bounds, near=3.0, far=15.0):
        self.x, self.bounds, self.near, self.far = xserver, bounds, near, far
        self.reference = None
        self.away = False
        self.times = []

    def signature(self):
        return picture_signature(self.x, self.bounds)

    def poll(self):
        signature = self.signature()
        if self.reference is None:
            if not all(is_black(p, 24) for p in signature):
                self.reference = signature
            return 0
        distance = signature_distance(signature, self.reference)
        if distance > self.far:
            self.away = True
        elif self.away and distance < self.near:
            self.away = False
            self.times.append(time.monotonic())
        return len(self.times)

    def wait(self, count, timeout):
        wait_for(lambda: self.poll() >= count, timeout, f"{count} restarts of the movie on the screen",
                 interval=0.01)


def find_dialog(xserver, title):
    return (xserver.windows_named(title, mapped=True) or [None])[0]


def dismiss_and_close(xserver, player, title):
    dialog = wait_for(lambda: find_dialog(xserver, title), 20, "the error dialog")
    wait_for(lambda: xserver.d.get_input_focus().focus == dialog, 10, "the dialog to take the focus")
    xserver.key("Escape")
    wait_for(lambda: find_dialog(xserver, title) is None, 10, "the dialog to go")
    # The window comes up and stays black, with no movie in the panel.
    main = player.main_window()
    left, top, width, height = player.panel_bounds()
    for _ in range(5):
        assert not movie_shows(xserver, (left + 2, top + 2, width - 4, height - 4))
    assert player.running()
    xserver.send_delete(main)
    assert player.wait_exit() == 0
