"""Runs the Windows build under Wine on the test's own X and sound servers, and looks at its windows
from inside Wine."""
import errno
import filecmp
import os
import shutil
import subprocess
import tempfile

from Xlib import X
from Xlib.error import XError

from harness import (CLIP, PANELS, REPO, Player, check_picture_fills_exactly, movie_shows, playing, wait_for,
                     working_file)

WIN64_BUILD = os.environ.get("MOVIESAVER_WIN_BUILD", os.path.join(REPO, "build-win64"))
WIN32_BUILD = os.environ.get("MOVIESAVER_WIN32_BUILD", os.path.join(REPO, "build-win32"))
# Where there is no Windows build (a Linux-only checkout), this lets its tests skip instead of fail.
OPTIONAL = os.environ.get("MOVIESAVER_WIN_OPTIONAL") == "1"
TOOL_SOURCE = os.path.join(REPO, "tests", "probes", "wintool.c")
CROSS_CC = "x86_64-w64-mingw32-gcc"
# The 64-bit loader by its path: with 32-bit Wine installed too, the plain `wine` command starts the
# 32-bit loader first.
WINE = "/usr/lib/wine/wine64"
# 32-bit Wine's loader: the 64-bit one starts it for a 32-bit program.
WINE32 = "/usr/lib/wine/wine"
# Where a kernel refuses 32-bit programs, they run under QEMU's user-mode emulator, which
# scripts/deps.sh fetches into the build tree; MOVIESAVER_WIN32_EMULATE=1 takes that way anyway.
EMULATOR = os.path.join(os.environ.get("MOVIESAVER_EMULATOR_DIR", os.path.join(REPO, "build", "emulator")),
                        "qemu-i386")
EMULATED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "emulated.sh")
FORCE_EMULATION = os.environ.get("MOVIESAVER_WIN32_EMULATE") == "1"

# Settings for Wine itself, never for the program: a window that hides does not wait two seconds for a
# window manager, and Direct3D draws through GDI, so that the video renderer draws on the screen of an
# X server without GL instead of off screen.
WINE_SETTINGS = """Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\\Software\\Wine\\Direct3D]
"renderer"="gdi"
"""


def windows_path(path):
    """The name under which Wine's programs see a file of this machine (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def windows_binary(name, build=WIN64_BUILD):
    """Path of a Windows executable: the player at the top of the build, test builds under tests/."""
    for candidate in (os.path.join(build, name + ".exe"), os.path.join(build, "tests", name + ".exe")):
        if os.path.exists(candidate):
            return candidate
    raise FileNotFoundError(f"{name}.exe is not built in {build}")


def missing_for_windows_tests(*needs):
    """What is missing to run the Windows tests ("wine", "wine32", "win64", "win32", "win32-tests"), or
    None."""
    if "wine" in needs:
        for tool in (WINE, "wineserver", CROSS_CC):
            if shutil.which(tool) is None:
                return f"{tool} is not installed (scripts/deps.sh test installs it)"
    if "wine32" in needs:
        missing = missing_for_32bit_wine()
        if missing:
            return missing
    builds = {"win64": (WIN64_BUILD, ["moviesaver", "moviesaver-clip", "moviesaver-soak", "moviesaver-damaged",
                                      "dialog_probe", "win32_launch", "win32_files_probe",
                                      "win32_display_state"]),
              "win32": (WIN32_BUILD, ["moviesaver"]),
              "win32-tests": (WIN32_BUILD, ["moviesaver", "moviesaver-clip", "moviesaver-damaged", "win32_launch"])}
    for need in needs:
        if need in builds:
            build, names = builds[need]
            for name in names:
                try:
                    windows_binary(name, build)
                except FileNotFoundError as e:
                    return f"{e} (scripts/test.sh builds it)"
    return None


def loader_for(exe):
    """The Wine loader that runs a Windows executable in the process it is started as: the 64-bit loader
    would run a 32-bit program in a new process of the 32-bit one, and wait for it."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    offset = int.from_bytes(head[0x3C:0x40], "little")
    machine = int.from_bytes(head[offset + 4:offset + 6], "little")
    return WINE32 if head[offset:offset + 4] == b"PE\0\0" and machine == 0x14C else WINE


def runs_32bit_programs():
    """Whether this kernel runs 32-bit Wine's loader."""
    try:
        return subprocess.run([WINE32, "--version"], capture_output=True, timeout=60).returncode == 0
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return False
        raise


def emulation_needed():
    return FORCE_EMULATION or not runs_32bit_programs()


def missing_for_32bit_wine():
    """What is missing to run 32-bit Windows programs under Wine here, or None."""
    if not os.access(WINE32, os.X_OK):
        return "32-bit Wine (wine32:i386) is not installed (scripts/deps.sh test installs it)"
    if not emulation_needed():
        return None
    why = ("MOVIESAVER_WIN32_EMULATE=1 asks for" if FORCE_EMULATION
           else "this kernel refuses 32-bit programs, so they need")
    if not os.access(EMULATOR, os.X_OK):
        return f"{why} the emulator, and {EMULATOR} is missing (scripts/deps.sh test fetches it)"
    result = subprocess.run([EMULATED, EMULATOR, WINE32, "--version"], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        return (f"{why} the emulator, which cannot be registered in a user namespace here (binfmt_misc there "
                f"needs Linux 6.7 or later): {result.stderr.strip()[-500:]}")
    return None


class WinePrefix:
    """A Wine prefix of its own in a temporary folder, made once per test run."""

    # What every Wine command of the prefix is started through: nothing for the 64-bit build.
    launcher = ()

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="moviesaver-wine-")
        self.path = os.path.join(self.dir, "prefix")
        # Wine's own files (and anything it writes to a home folder) stay in the temporary folder.
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        # Debian's Wine puts the wineserver's socket folder in TMPDIR and leaves it there.
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp, 0o700)
        try:
            self._run([WINE, "wineboot", "-u"], 300)
            with open(os.path.join(self.dir, "settings.reg"), "w") as f:
                f.write(WINE_SETTINGS)
            self._run([WINE, "reg", "import", "settings.reg"], 120)
            self._run(["wineserver", "-w"], 120)
            self.tool = os.path.join(self.dir, "wintool.exe")
            self._run([CROSS_CC, "-O2", "-o", self.tool, TOOL_SOURCE, "-lwinmm", "-lgdi32"], 120)
        except BaseException:
            self.close()
            raise

    def _run(self, command, timeout):
        result = subprocess.run(self.wrap(command), cwd=self.dir, env=self.environment(), capture_output=True,
                                text=True, timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr[-2000:]}")
        return result

    def wrap(self, command):
        return list(self.launcher) + list(command)

    def environment(self, xserver=None, pulse=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "WINEPREFIX": self.path,
            "WINELOADER": WINE,
            "WINEDEBUG": "-all",
            # No Mono or Gecko installer dialogs, no menu entries or file associations written.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "WINE_D3D_CONFIG": "renderer=gdi",
            # No sound server unless the test gives one: never the developer's own.
            "PULSE_SERVER": pulse.server if pulse else "unix:/nonexistent/pulse",
            # The host's GStreamer decodes for Wine; share the plugin registry the Linux tests use
            # rather than scanning every plugin again under the temporary home.
            "GST_REGISTRY": os.environ.get("GST_REGISTRY") or os.path.join(
                os.path.expanduser("~"), ".cache", "gstreamer-1.0", "registry.x86_64.bin"),
        }
        if xserver is not None:
            env["DISPLAY"] = xserver.name
        return env

    def end_programs(self):
        """Ends every program of the prefix and its wineserver. The wineserver and Wine's desktop
        process outlive a program for a moment, and a program started meanwhile would take the screen
        size of the display they were started on; so each test starts with none running."""
        env = self.environment()
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=60)

    def close(self):
        if os.path.isdir(self.path):
            self.end_programs()
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- looking from inside Wine --------------------------------------------------------------
    def run(self, xserver, exe, *args, cwd=None, timeout=60):
        """Runs a Windows program to its end on the test's display; returns (exit code, lines of its
        output)."""
        # Into a file, not a pipe: a program Wine starts on the way (its services, after a restart of
        # the prefix's server) inherits the output and would hold a pipe open long after the end.
        with tempfile.TemporaryFile() as out:
            result = subprocess.run(self.wrap([loader_for(exe), exe] + list(args)), cwd=cwd or self.dir,
                                    env=self.environment(xserver), stdout=out, stderr=subprocess.DEVNULL,
                                    timeout=timeout)
            out.seek(0)
            text = out.read().decode(errors="replace")
        return result.returncode, [line.rstrip("\r") for line in text.splitlines()]

    def tool_run(self, xserver, *args):
        """Runs the window tool; returns (exit code, lines)."""
        return self.run(xserver, self.tool, *args)

    def window_tree(self, xserver, caption):
        """Top-level windows with that caption and their descendants, as Windows sees them: dicts of
        depth, class, bounds (left, top, width, height on the screen), thread ("same" as the top-level
        window's or "other"), visible and text."""
        code, lines = self.tool_run(xserver, "children", caption)
        tree = []
        for line in lines:
            depth, cls, left, top, width, height, thread, visible, text = (line.split("\t") + [""])[:9]
            tree.append(dict(depth=int(depth), cls=cls, bounds=(int(left), int(top), int(width), int(height)),
                             thread=thread, visible=visible == "visible", text=text))
        return tree

    def dialog(self, xserver, caption):
        """The message box with that caption as (texts, buttons, the bounds of its icon or None), or
        None."""
        code, lines = self.tool_run(xserver, "dialog", caption)
        if code != 0:
            return None
        texts = [line.split("\t", 1)[1] for line in lines if line.startswith("text\t")]
        buttons = [line.split("\t", 1)[1] for line in lines if line.startswith("button\t")]
        icons = [tuple(int(v) for v in line.split("\t")[1:5]) for line in lines if line.startswith("icon\t")]
        return texts, buttons, icons[0] if icons else None

    def post_close(self, xserver, caption):
        """Posts WM_CLOSE to the top-level window with that caption, as the system does to close it."""
        code, _ = self.tool_run(xserver, "close", caption)
        return code == 0

    def mci_error_texts(self, xserver):
        """Every error text the multimedia device interface has."""
        return [line.split("\t", 1)[1] for line in self.tool_run(xserver, "mcierrors")[1]]

    def system_error_text(self, xserver, number):
        """The system's own text for an error number."""
        return self.tool_run(xserver, "syserror", str(number))[1][0]


class Wine32Prefix(WinePrefix):
    """A prefix of its own for 32-bit programs (a 64-bit prefix, as 64-bit Windows has, which runs both).
    Where the kernel refuses 32-bit programs, every Wine command of the prefix starts in a namespace
    where they go to the emulator, and the Wine processes it starts inherit it. The wineserver and
    Wine's services are 64-bit and run natively wherever they started."""

    def __init__(self):
        self.launcher = (EMULATED, EMULATOR) if emulation_needed() else ()
        super().__init__()

    def environment(self, xserver=None, pulse=None):
        env = super().environment(xserver, pulse)
        # The i386 GStreamer has plugins of its own, so a plugin registry of its own: sharing the
        # 64-bit one would have each rewrite it for the other.
        env["GST_REGISTRY"] = os.path.join(os.path.expanduser("~"), ".cache", "gstreamer-1.0", "registry.i386.bin")
        # Each loader finds the other by its own name: a 32-bit process would look for a 64-bit
        # one at WINELOADER with "64" appended.
        del env["WINELOADER"]
        return env


class WinePlayer(Player):
    """One run of a Windows build under Wine, in its own working directory."""

    def __init__(self, xserver, prefix, name="moviesaver-clip", cwd=None, pulse=None, exe=None, args=()):
        self.x = xserver
        self.cwd = cwd
        self.prefix = prefix
        self.shared = None
        self._up = False
        exe = exe or windows_binary(name)
        self._start(prefix.wrap([loader_for(exe), exe] + list(args)), cwd, prefix.environment(xserver, pulse))

    def windows(self, mapped=None):
        """The program's top-level X windows (Wine names each after the process it belongs to)."""
        found = []
        for window in self.x.top_levels():
            try:
                if self.x.cardinal(window, "_NET_WM_PID") != [self.pid]:
                    continue
                if mapped is not None and (window.get_attributes().map_state == X.IsViewable) != mapped:
                    continue
                found.append(window)
            except XError:
                continue
        return found

    def started(self, timeout=30):
        """Waits until the program has a window. Wine 8 can hang a second program of the prefix that
        starts while the first one's Wine is still starting up, so the window tool waits for this."""
        if not self._up:
            wait_for(lambda: self.windows() or not self.running(), timeout, "the program's first window")
            self._up = True

    def run_helper(self, name, *args):
        """Runs one of the Windows test helpers to its end; returns its exit code."""
        self.started()
        return self.prefix.run(self.x, windows_binary(name), *args)[0]

    def window_tree(self, caption):
        self.started()
        return self.prefix.window_tree(self.x, caption)

    def dialog(self, caption):
        self.started()
        return self.prefix.dialog(self.x, caption)

    def post_close(self, caption="Form1"):
        self.started()
        return self.prefix.post_close(self.x, caption)

    def mci_error_texts(self):
        self.started()
        return self.prefix.mci_error_texts(self.x)

    def system_error_text(self, number):
        self.started()
        return self.prefix.system_error_text(self.x, number)

    def panel_bounds(self, timeout=20):
        """The panel's bounds on the screen. Wine gives child windows no X window of their own, so ask
        Windows: the main window's first child."""
        def panel():
            children = [w for w in self.window_tree("Form1") if w["depth"] == 1]
            return children[0]["bounds"] if children else None
        return wait_for(panel, timeout, "the movie panel", interval=0.2)


# --- what the tests of both builds do with a running copy ----------------------------------------
def playing_full_screen(wine, xserver, workdir, pulse):
    """A copy of the clip's build started with the pointer near the corner: its window covers the
    screen, the working file is the clip and the picture fills exactly the panel the rule lays out."""
    xserver.move(5, 5)
    player, bounds = playing(wine, xserver, workdir, pulse=pulse)
    assert xserver.bounds(player.main_window()) == (0, 0, xserver.width, xserver.height)
    assert bounds == PANELS[(xserver.width, xserver.height)]
    assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
    check_picture_fills_exactly(xserver, bounds)
    return player, bounds


# Where the pointer rests when a copy starts, over the black margin; moves are measured from there.
MARGIN_START = (60, 40)


def file_identity(path):
    info = os.stat(path)
    return info.st_ino, info.st_size, info.st_mtime_ns


def error_dialog(xserver, player, title):
    """The error dialog, once it is on the screen with the keyboard, and its texts; it shows an icon
    and one button."""
    window = wait_for(lambda: (xserver.windows_named(title, pid=player.pid, mapped=True) or [None])[0], 30,
                      f"a dialog titled {title} on the screen")
    texts, buttons, icon = wait_for(lambda: player.dialog(title), 10, f"the dialog {title}", interval=0.2)
    assert icon, "the dialog shows no icon"
    # The system's error icon is the red one.
    pixels = [p for row in xserver.grab(*icon) for p in row]
    assert sum(r > 180 and g < 120 and b < 120 for r, g, b in pixels) > len(pixels) // 5, "not the error icon"
    assert len(buttons) == 1
    wait_for(lambda: xserver.d.get_input_focus().focus == window, 10, "the dialog to take the focus")
    return texts


def dismiss_with_enter(xserver, player, title):
    """Presses Enter, which dismisses the dialog, and holds it down (its release is a key for the
    program like any other); the window then stays black and the program runs on."""
    xserver.d.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)  # a held key must not repeat
    xserver.key("Return", release=False)
    wait_for(lambda: not xserver.windows_named(title, pid=player.pid, mapped=True), 10, "the dialog to go")
    main = player.main_window()
    assert xserver.bounds(main) == (0, 0, xserver.width, xserver.height)
    left, top, width, height = player.panel_bounds()
    for _ in range(5):
        assert not movie_shows(xserver, (left + 2, top + 2, width - 4, height - 4))
    assert player.running()


def damaged_stream_shows_the_devices_error_text(xserver, start, workdir):
    """The damaged build's error dialog holds one of the media device's own error texts; Enter
    dismisses it and its release ends the program with 0."""
    player = start(xserver, name="moviesaver-damaged", cwd=workdir)
    texts = error_dialog(xserver, player, "moviesaver-damaged")
    device_texts = player.mci_error_texts()
    assert len(texts) == 1 and texts[0] in [t if t.endswith(".") else t + "." for t in device_texts]
    dismiss_with_enter(xserver, player, "moviesaver-damaged")
    # Enter's release reaches the program as a key, which ends it.
    xserver.key("Return", press=False)
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []
