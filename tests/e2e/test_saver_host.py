"""As an XScreenSaver-style saver: the movie plays inside a window that a host gives it (--window-id,
--root with XSCREENSAVER_WINDOW), follows its size, takes no input, and ends with it."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pytest
from Xlib import X

from harness import (WORKING_FILE, PictureRestartWatch, PulseServer, binary, check_picture_fills_exactly, is_black,
                     movie_shows, panel_in, temporary_folder, wait_for)
from hosts import HostWindow, picture_fills, player_form


@pytest.fixture
def runtime_dir():
    """The user's runtime folder, where a saver keeps its working file."""
    with temporary_folder("moviesaver-runtime-", 0o700) as path:
        yield path


@pytest.fixture
def temp_dir():
    """The user's temporary folder (TMPDIR)."""
    with temporary_folder("moviesaver-tmp-", 0o700) as path:
        yield path


@pytest.fixture
def saver(xserver, launch, workdir, runtime_dir, temp_dir):
    """Starts the program as a host would, in workdir, with its runtime and temporary folders."""
    def start(*args, env=None, **kwargs):
        folders = {"XDG_RUNTIME_DIR": runtime_dir, "TMPDIR": temp_dir}
        return launch(xserver, cwd=workdir, args=list(args), env={**folders, **(env or {})}, **kwargs)
    return start


def writes_nothing(player, *folders):
    """A copy in a host's window plays the movie where it lies inside the program: nothing of it is in
    the folders, it has no file open there nor any working file anywhere, and it has not moved out of
    the folder it was started in."""
    for folder in folders:
        assert os.listdir(folder) == [], f"{folder} holds {os.listdir(folder)}"
    opened = []
    for fd in os.listdir(f"/proc/{player.pid}/fd"):
        try:
            opened.append(os.readlink(f"/proc/{player.pid}/fd/{fd}"))
        except OSError:
            continue
    stray = [path for path in opened
             if WORKING_FILE in path or any(path.startswith(folder + "/") for folder in folders)]
    assert stray == [], f"files open: {stray}"
    assert os.readlink(f"/proc/{player.pid}/cwd") == player.cwd


@pytest.mark.parametrize("size", [(640, 400), (200, 150)], ids=["window", "preview"])
def test_it_plays_in_the_hosts_window_follows_its_size_and_ends_with_it(xserver, saver, workdir, runtime_dir,
                                                                         temp_dir, pulse, size):
    host = HostWindow(xserver, 100, 60, *size)
    player = saver("--window-id", hex(host.id), pulse=pulse)
    picture_fills(xserver, host)
    assert pulse.record_rms(2.0) > 0.01, "no sound reached the sound server"
    # No working file: not where it was started, nor in the runtime or temporary folder.
    writes_nothing(player, workdir, runtime_dir, temp_dir)
    # No window of its own on the screen, and input is the host's: a key and a far move change nothing.
    assert not xserver.windows_named("Form1", mapped=True)
    xserver.key("a")
    xserver.move(1300, 700)
    assert not player.ended_within(1.0)

    host.resize(size[0] * 3 // 2, size[1] * 3 // 2)
    wait_for(lambda: xserver.bounds(player_form(xserver, host)) == host.bounds(), 10, "the program to fill the window")
    picture_fills(xserver, host)

    host.destroy()
    assert player.wait_exit(5) == 0
    assert os.listdir(runtime_dir) == [] and os.listdir(workdir) == []


def test_two_copies_in_two_host_windows_both_play_and_sigterm_ends_each(xserver, saver, workdir, runtime_dir, temp_dir):
    hosts = [HostWindow(xserver, 20, 20, 400, 300), HostWindow(xserver, 600, 300, 320, 240)]
    players = [saver("-window-id", str(host.id)) for host in hosts]
    for host in hosts:
        picture_fills(xserver, host)
    for player in players:
        writes_nothing(player, workdir, runtime_dir, temp_dir)
    for player in players:
        player.proc.send_signal(signal.SIGTERM)
        assert player.wait_exit(5) == 0 and player.stderr() == ""
    assert os.listdir(runtime_dir) == []


def test_copies_in_host_windows_loop_with_sound_and_even_sigkill_leaves_nothing(xserver, saver, workdir, runtime_dir,
                                                                               temp_dir, pulse):
    hosts = [HostWindow(xserver, 20, 20, 480, 320), HostWindow(xserver, 600, 300, 400, 300)]
    players = [saver("--window-id", hex(host.id), pulse=pulse) for host in hosts]
    panels = [picture_fills(xserver, host) for host in hosts]
    assert pulse.record_rms(2.0) > 0.01, "no sound reached the sound server"
    # Each starts its movie again at the end, read from the program itself each time.
    for bounds in panels:
        PictureRestartWatch(xserver, bounds).wait(2, 40)
    assert pulse.record_rms(2.0) > 0.01, "no sound after the restarts"
    for player in players:
        writes_nothing(player, workdir, runtime_dir, temp_dir)
    # Killed outright, with no chance to clean up, a copy still leaves nothing behind.
    players[0].proc.send_signal(signal.SIGKILL)
    assert players[0].wait_exit(5) == -signal.SIGKILL
    for folder in (workdir, runtime_dir, temp_dir):
        assert os.listdir(folder) == []
    players[1].proc.send_signal(signal.SIGTERM)
    assert players[1].wait_exit(5) == 0


def test_root_plays_in_the_window_xscreensaver_names_and_mute_plays_no_sound(xserver, saver, runtime_dir, pulse):
    host = HostWindow(xserver, 0, 0, 800, 600)
    player = saver("--root", "--mute", env={"XSCREENSAVER_WINDOW": hex(host.id)}, pulse=pulse)
    picture_fills(xserver, host)
    assert pulse.record_rms(1.5) < 0.001, "sound reached the sound server"
    player.proc.send_signal(signal.SIGTERM)
    assert player.wait_exit(5) == 0 and player.stderr() == ""
    assert os.listdir(runtime_dir) == []


def test_root_without_a_named_window_plays_on_the_root_window_of_the_display_named(xserver, saver, runtime_dir):
    # The display is the one --display names, for the picture too, whatever DISPLAY says.
    player = saver("-root", "-display", xserver.name, env={"DISPLAY": ":999"})
    screen = (0, 0, xserver.width, xserver.height)
    bounds = panel_in(*screen)
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the root window")
    check_picture_fills_exactly(xserver, bounds)
    player.proc.send_signal(signal.SIGTERM)
    assert player.wait_exit(5) == 0 and player.stderr() == ""
    assert os.listdir(runtime_dir) == []


@pytest.mark.parametrize("args, env, said", [
    (["--window-id", "0x3fffff0"], {}, "the host window 0x3fffff0 does not exist"),
    (["--window-id", "preview"], {}, '--window-id: "preview" is not a window number'),
    (["--root"], {"XSCREENSAVER_WINDOW": "12abc"}, 'XSCREENSAVER_WINDOW: "12abc" is not a window number'),
], ids=["no such window", "not a number", "bad XSCREENSAVER_WINDOW"])
def test_a_host_window_that_cannot_be_used_is_a_one_line_error(xserver, saver, workdir, runtime_dir, args, env, said):
    player = saver(*args, env=env)
    assert player.wait_exit(10) == 1
    assert player.stderr() == f"moviesaver-clip: {said}\n"
    assert os.listdir(runtime_dir) == [] and os.listdir(workdir) == []


def window_that_never_was(xserver):
    return 0x3fffff0, 0x3fffff0


def alias_above_32_bits(xserver):
    # The same low 32 bits as a real window: the server would take it for that one.
    host = HostWindow(xserver, 10, 10, 320, 240)
    return host.id | 1 << 32, host.id | 1 << 32


def input_only_window(xserver):
    window = xserver.root.create_window(10, 10, 320, 240, 0, 0, X.InputOnly, X.CopyFromParent,
                                        override_redirect=True)
    window.map()
    xserver.d.sync()
    return window.id, window.id


BAD_HOST_WINDOWS = {
    "no such window": (window_that_never_was, "the host window {:#x} does not exist"),
    "an id above 32 bits aliasing a window": (alias_above_32_bits, "the host window {:#x} does not exist"),
    "an input-only window": (input_only_window,
                             "the host window {:#x} is an input-only window, which cannot show a picture"),
}


@pytest.mark.parametrize("case", sorted(BAD_HOST_WINDOWS))
@pytest.mark.parametrize("named_by", ["--window-id", "XSCREENSAVER_WINDOW"])
def test_a_host_window_the_movie_cannot_show_in_is_a_one_line_error(xserver, saver, workdir, runtime_dir, case,
                                                                     named_by):
    make, said = BAD_HOST_WINDOWS[case]
    window, shown = make(xserver)
    if named_by == "--window-id":
        player = saver("--window-id", hex(window))
    else:
        player = saver("--root", env={"XSCREENSAVER_WINDOW": str(window)})
    assert player.wait_exit(10) == 1
    assert player.stderr() == f"moviesaver-clip: {said.format(shown)}\n"
    assert not xserver.windows_named("Form1", mapped=True)
    assert os.listdir(runtime_dir) == [] and os.listdir(workdir) == []


# The host's window destroyed this long after the start: from before the program looks at it to after
# its window is in it, the moment its movie starts.
GONE_AFTER = [0.030 + 0.020 * i / 29 for i in range(30)]


def test_a_host_window_gone_early_ends_it_cleanly_never_by_a_fault(xserver, saver, workdir, runtime_dir):
    # However early the window goes (before the program looks at it, while its window goes in, as
    # the movie starts), the program ends through its normal way out: status 0, or 1 with one line.
    for delay in GONE_AFTER:
        host = HostWindow(xserver, 10, 10, 320, 240)
        player = saver("--window-id", hex(host.id))
        # The delay is the fault's timing, not a wait for the program: the window goes when a host's might.
        time.sleep(delay)
        host.destroy()
        status = player.wait_exit(10)
        said = player.stderr()
        lines = ["", f"moviesaver-clip: the host window {hex(host.id)} does not exist\n",
                 f"moviesaver-clip: the host window {hex(host.id)} went away while the movie was starting\n"]
        assert status in (0, 1) and said in lines and (status == 1) == (said != ""), \
            f"destroyed after {delay * 1000:.1f} ms: status {status}, {said!r}"
        assert os.listdir(runtime_dir) == [] and os.listdir(workdir) == []


def test_a_failure_in_a_hosts_window_goes_to_standard_error_and_no_dialog_opens(xserver, saver, runtime_dir):
    # Under a locker nobody could dismiss a dialog: the failure is one line on standard error, the host's
    # window stays black, and the host still ends it.
    host = HostWindow(xserver, 100, 60, 400, 300)
    player = saver("--window-id", hex(host.id), name="moviesaver-damaged")
    said = wait_for(lambda: player.stderr(), 20, "the failure on standard error")
    assert said.startswith("moviesaver-damaged: ") and said.endswith(".\n") and said.count("\n") == 1, said
    player_form(xserver, host)
    left, top, width, height = host.bounds()
    points = [(left + 1, top + 1), (left + width // 2, top + height // 2), (left + width - 2, top + height - 2)]
    wait_for(lambda: all(is_black(xserver.pixel(x, y)) for x, y in points), 10, "the host's window black")
    with pytest.raises(AssertionError):
        wait_for(lambda: xserver.windows_named("moviesaver-damaged", mapped=True), 2, "a dialog")
    assert player.running()
    player.proc.send_signal(signal.SIGTERM)
    assert player.wait_exit(5) == 0
    assert os.listdir(runtime_dir) == []


def press_a_key(xserver):
    xserver.key("a")


def click(xserver):
    xserver.button(1)


def move_far(xserver):
    xserver.move(xserver.width - 5, xserver.height - 5)


BY_HAND_ENDS = {"a key": press_a_key, "a click": click, "a far movement": move_far}


@pytest.mark.parametrize("how", sorted(BY_HAND_ENDS))
def test_root_started_by_hand_ends_on_the_users_input(xserver, saver, workdir, runtime_dir, how):
    # With no host naming a window, nothing but the user is there to end it: input ends it, as the
    # full-screen program, and it leaves nothing behind.
    xserver.move(5, 5)
    player = saver("--root")
    bounds = panel_in(0, 0, xserver.width, xserver.height)
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the root window")
    writes_nothing(player, runtime_dir, workdir)
    BY_HAND_ENDS[how](xserver)
    assert player.wait_exit(5) == 0
    assert os.listdir(runtime_dir) == [] and os.listdir(workdir) == []


def test_root_started_by_hand_hides_the_pointer(xserver, saver):
    # The form inside the root window is no top-level window of the program's any more, yet it
    # still carries the program's cursor: with no host to own the pointer, it is hidden there.
    xserver.d.xfixes_query_version()
    xserver.move(5, 5)
    player = saver("--root")
    wait_for(lambda: movie_shows(xserver, panel_in(0, 0, xserver.width, xserver.height)), 20,
             "the movie on the root window")
    wait_for(lambda: all(p >> 24 == 0 for p in xserver.d.xfixes_get_cursor_image(xserver.root).cursor_image), 10,
             "an invisible pointer over the movie")
    press_a_key(xserver)
    assert player.wait_exit(5) == 0


# --- with the real XScreenSaver --------------------------------------------------------------------
def processes_running(program):
    """Pids of the processes running that executable."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe") == program:
                    found.append(int(pid))
            except OSError:
                continue
    return found


class XScreenSaver:
    """XScreenSaver's daemon on the test's display, run as an unprivileged user (it runs no saver
    as root), with a private home whose settings list moviesaver alone, started with --root."""

    USER = 65534

    def __init__(self, xserver, pulse, program):
        self.x = xserver
        self.dir = tempfile.mkdtemp(prefix="moviesaver-xscreensaver-")
        os.chmod(self.dir, 0o755)
        self.program = os.path.join(self.dir, "moviesaver")
        shutil.copyfile(program, self.program)
        os.chmod(self.program, 0o755)
        self.home, self.runtime, registry = (os.path.join(self.dir, name) for name in ("home", "runtime", "registry"))
        for path in (self.home, self.runtime, registry):
            os.mkdir(path, 0o700)
            os.chown(path, self.USER, self.USER)
        settings = os.path.join(self.home, ".xscreensaver")
        with open(settings, "w") as f:
            f.write("timeout:\t0:30:00\nlock:\tFalse\nfade:\tFalse\nunfade:\tFalse\nsplash:\tFalse\n"
                    "mode:\tone\nselected:\t0\nprograms:\t\\\n"
                    f'  "moviesaver" {self.program} --root \\n\\\n\n')
        os.chown(settings, self.USER, self.USER)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "DISPLAY": xserver.name,
                    "XDG_RUNTIME_DIR": self.runtime, "PULSE_SERVER": pulse.server,
                    "GST_REGISTRY": os.path.join(registry, "registry.bin")}
        self.daemon = subprocess.Popen(self.as_user(["xscreensaver", "-no-splash"]), env=self.env, cwd=self.home,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def as_user(self, command):
        return ["setpriv", f"--reuid={self.USER}", f"--regid={self.USER}", "--clear-groups"] + command

    def command(self, *args):
        return subprocess.run(self.as_user(["xscreensaver-command"] + list(args)), env=self.env,
                              capture_output=True, timeout=30).returncode == 0

    def working_files(self):
        return [os.path.join(root, name) for where in (self.runtime, self.home)
                for root, _, names in os.walk(where) for name in names if name == WORKING_FILE]

    def close(self):
        self.command("-exit")
        try:
            os.killpg(self.daemon.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.daemon.wait()
        for pid in processes_running(self.program):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def xscreensaver(xserver):
    if shutil.which("xscreensaver") is None:
        pytest.fail("xscreensaver is not installed (scripts/deps.sh test installs it)")
    # The null sink's socket must be reachable by XScreenSaver's user.
    own_pulse = PulseServer()
    os.chmod(own_pulse.dir, 0o755)
    daemon = XScreenSaver(xserver, own_pulse, binary("moviesaver-clip"))
    yield daemon, own_pulse
    daemon.close()
    own_pulse.close()


# The program runs there as XScreenSaver's user from a copy of its own, without the sanitizers'
# settings; the tests above take the same paths in the sanitizer build.
@pytest.mark.plain_build_only
@pytest.mark.skipif(os.geteuid() != 0, reason="running XScreenSaver as another user needs root")
def test_xscreensaver_plays_it_in_its_window_and_ends_it(xserver, xscreensaver):
    daemon, own_pulse = xscreensaver
    wait_for(lambda: daemon.command("-activate"), 30, "XScreenSaver to take commands")
    pid = wait_for(lambda: processes_running(daemon.program), 30, "XScreenSaver to start moviesaver")[0]
    bounds = panel_in(0, 0, xserver.width, xserver.height)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie in XScreenSaver's window")
    check_picture_fills_exactly(xserver, bounds)
    assert own_pulse.record_rms(2.0) > 0.01, "no sound reached the sound server"
    # It writes no working file: none in the runtime folder, none in the home folder.
    assert daemon.working_files() == [] and os.listdir(daemon.runtime) == []

    assert daemon.command("-deactivate")
    wait_for(lambda: not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z", 5,
             "moviesaver to end")
    assert daemon.working_files() == [] and os.listdir(daemon.runtime) == []


def test_a_host_window_gone_during_the_start_never_leaves_it_hanging(xserver, saver, workdir, runtime_dir):
    # However early the window goes, the program ends: with the error line while it was starting,
    # as the host ending it once it played; either way nothing is left.
    for _ in range(5):
        host = HostWindow(xserver, 10, 10, 320, 240)
        player = saver("--window-id", str(host.id))
        host.destroy()
        status = player.wait_exit(10)
        assert status in (0, 1)
        if status == 1:
            gone = f"moviesaver-clip: the host window {hex(host.id)}"
            assert player.stderr() in (f"{gone} went away while the movie was starting\n",
                                       f"{gone} does not exist\n"), player.stderr()
        assert os.listdir(runtime_dir) == [] and os.listdir(workdir) == []


# Folders named relative to where the host starts it, and folders it may not write: it writes nothing
# in any of them, so none of them matters, and it plays.
@pytest.mark.parametrize("runtime, temp", [
    (".", None), ("sub", None), (None, "."), (None, "sub"), (None, "locked"), ("locked", "locked"),
], ids=["runtime .", "runtime sub", "tmp .", "tmp sub", "tmp unwritable", "both unwritable"])
def test_relative_or_unwritable_runtime_and_temporary_folders_are_never_written(xserver, launch, workdir, runtime,
                                                                                temp):
    os.chmod(workdir, 0o777)
    os.mkdir(os.path.join(workdir, "sub"), 0o777)
    # Unwritable for the program: as root, the program runs as another user.
    user = 65534 if os.geteuid() == 0 else None
    with temporary_folder("moviesaver-locked-", 0o555) as locked:
        def folder(name):
            return {None: None, "locked": locked}.get(name, name)
        env = {key: folder(value) for key, value in (("XDG_RUNTIME_DIR", runtime), ("TMPDIR", temp)) if value}
        if not runtime:
            env["XDG_RUNTIME_DIR"] = ""
        host = HostWindow(xserver, 40, 40, 400, 300)
        player = launch(xserver, cwd=workdir, args=["--window-id", hex(host.id)], env=env, user=user)
        picture_fills(xserver, host)
        writes_nothing(player, os.path.join(workdir, "sub"), locked)
        assert os.listdir(workdir) == ["sub"]
        player.proc.send_signal(signal.SIGTERM)
        assert player.wait_exit(5) == 0, player.stderr()
        assert os.listdir(workdir) == ["sub"] and os.listdir(os.path.join(workdir, "sub")) == []
        assert os.listdir(locked) == []


def test_a_host_window_resized_down_to_a_pixel_gives_no_warnings(xserver, saver):
    # The panel of a window a pixel or two across is empty; the picture must never be given an
    # empty rectangle (GStreamer warns on standard error and keeps the old one).
    host = HostWindow(xserver, 30, 30, 640, 400)
    player = saver("--window-id", hex(host.id))
    picture_fills(xserver, host)
    storm = [(320, 200), (64, 40), (8, 8), (7, 5), (2, 2), (1, 1), (1, 300), (300, 1), (1, 2), (3, 1), (1, 1),
             (5, 5), (1, 1)]
    for _ in range(3):
        for width, height in storm:
            host.resize(width, height)
    wait_for(lambda: xserver.bounds(player_form(xserver, host)) == host.bounds(), 10,
             "the program to follow the window")
    # Back to a size that shows the picture: every resize before it has been served by then.
    host.resize(480, 300)
    picture_fills(xserver, host)
    assert player.running()
    assert "CRITICAL" not in player.stderr() and "WARNING" not in player.stderr(), player.stderr()
    host.destroy()
    assert player.wait_exit(5) == 0
