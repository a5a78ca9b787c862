"""What unattended machines do to the program: lost servers, full disks, planted links, floods."""
import os
import shutil
import signal
import subprocess
import tempfile

import pytest
from Xlib.error import XError

from harness import (WORKING_FILE, PulseServer, RestartWatch, SilentSoundServer, binary, find_dialog, movie_shows,
                     panel_signature, player_environment, temporary_folder, wait_for, working_file)
from hosts import HostWindow, picture_fills


def playing(xserver, player):
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
    return bounds


def keeps_moving(xserver, bounds, times=3):
    for _ in range(times):
        signature = panel_signature(xserver, bounds)
        wait_for(lambda: panel_signature(xserver, bounds) != signature, 5, "the picture to move")


def test_lost_x_server_ends_the_program_and_removes_the_working_file(xserver, launch, workdir):
    player = launch(xserver, cwd=workdir)
    playing(xserver, player)
    xserver.proc.kill()
    xserver.proc.wait()
    assert player.wait_exit(15) == 1
    assert "lost the connection to display" in player.stderr()
    assert os.listdir(workdir) == []
    # The killed server's lock and socket go with the test's clean-up.
    assert xserver.left_behind() != []
    xserver.close()
    # Another test's server may be taking the freed number over meanwhile: its files are its own
    # once its lock names it.
    wait_for(lambda: xserver.left_behind() == [], 5, "the killed server's lock and socket to be gone")


def test_lost_sound_server_leaves_the_picture_playing(xserver, launch, workdir):
    own_pulse = PulseServer()
    try:
        player = launch(xserver, cwd=workdir, pulse=own_pulse)
        bounds = playing(xserver, player)
        assert own_pulse.record_rms(1.0) > 0.01
        own_pulse.proc.kill()
        own_pulse.proc.wait()
        keeps_moving(xserver, bounds, times=5)
        # Still playing past the end of the clip: the restart works without sound too.
        RestartWatch(player.pid).wait(1, 10)
        keeps_moving(xserver, bounds)
        assert player.running()
        player.proc.send_signal(signal.SIGTERM)
        assert player.wait_exit() == 0
    finally:
        own_pulse.close()


@pytest.fixture
def tiny_disk():
    path = tempfile.mkdtemp(prefix="moviesaver-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path], check=True)
    yield path
    subprocess.run(["umount", path], check=False)
    os.rmdir(path)


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting a small file system needs root")
def test_full_disk_reports_the_failure_and_leaves_no_partial_file(xserver, launch, tiny_disk):
    player = launch(xserver, cwd=tiny_disk)
    dialog = wait_for(lambda: (xserver.windows_named("moviesaver-clip", mapped=True) or [None])[0], 20,
                      "the error dialog")
    assert "moviesaver-clip: Stream write error" in player.stderr()
    assert "No space left on device." in player.stderr()
    assert os.listdir(tiny_disk) == []
    wait_for(lambda: xserver.d.get_input_focus().focus == dialog, 10, "the dialog to take the focus")
    xserver.key("Return")
    xserver.send_delete(player.main_window())
    assert player.wait_exit() == 0
    assert os.listdir(tiny_disk) == []


def test_a_planted_link_is_replaced_and_its_target_untouched(xserver, launch, workdir):
    target_dir = tempfile.mkdtemp(prefix="moviesaver-target-")
    target = os.path.join(target_dir, "precious")
    with open(target, "w") as f:
        f.write("do not overwrite")
    before = os.stat(target)
    os.symlink(target, working_file(workdir))
    try:
        player = launch(xserver, cwd=workdir)
        playing(xserver, player)
        assert not os.path.islink(working_file(workdir))
        player.proc.send_signal(signal.SIGTERM)
        assert player.wait_exit() == 0
        with open(target) as f:
            assert f.read() == "do not overwrite"
        assert os.stat(target).st_mtime_ns == before.st_mtime_ns
        assert os.listdir(workdir) == []
    finally:
        os.remove(target)
        os.rmdir(target_dir)


def test_without_any_sound_device_the_picture_plays_in_time(xserver, launch, workdir):
    # The harness gives no sound server unless asked: the player finds none at all.
    player = launch(xserver, cwd=workdir, env={"PULSE_SERVER": "unix:/nonexistent/pulse"})
    bounds = playing(xserver, player)
    watch = RestartWatch(player.pid)
    watch.wait(2, 30)
    # One pass of the three-second clip takes about three seconds: played in time, not raced.
    assert 2.5 < watch.times[1] - watch.times[0] < 4.0
    keeps_moving(xserver, bounds)


def test_an_input_flood_under_the_limit_neither_ends_nor_stalls_it(xserver, launch, workdir):
    xserver.move(600, 400)
    player = launch(xserver, cwd=workdir)
    bounds = playing(xserver, player)
    for i in range(100_000):
        xserver.move(600 + i % 50, 400 + (i // 50) % 50, sync=False)
        if i % 5000 == 0:
            xserver.d.sync()
    xserver.d.sync()
    keeps_moving(xserver, bounds)
    assert player.running()
    xserver.move(1300, 400)
    assert player.wait_exit(10) == 0
    assert os.listdir(workdir) == []


@pytest.mark.plain_build_only
def test_a_hundred_starts_and_stops_leave_nothing_behind(xserver, launch, workdir):
    for run in range(100):
        xserver.move(100, 100)
        player = launch(xserver, cwd=workdir)
        player.main_window()
        wait_for(lambda: os.path.exists(working_file(workdir)), 10, "the working file")
        if run % 2:
            player.proc.send_signal(signal.SIGTERM)
        else:
            wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 10, "the focus")
            xserver.key("space")
        assert player.wait_exit(10) == 0, f"run {run}"
        assert os.listdir(workdir) == [], f"run {run}"
        player.stop()


def test_an_ending_signal_ends_it_while_the_x_server_does_not_answer(xserver, launch, workdir):
    player = launch(xserver, cwd=workdir)
    playing(xserver, player)
    # A stopped server reads nothing: every round trip to it waits for ever.
    xserver.proc.send_signal(signal.SIGSTOP)
    try:
        player.proc.send_signal(signal.SIGTERM)
        assert player.wait_exit(10) == 0
        assert os.listdir(workdir) == []
    finally:
        xserver.proc.send_signal(signal.SIGCONT)


# Every signal whose default action would end the process (a core dump included), bar the faults
# that only the processor sends: the same clean end as SIGTERM. xsecurelock resets its saver with
# SIGUSR1, and starts it again once it has ended.
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                  signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGXCPU, signal.SIGPWR,
                  signal.SIGSTKFLT, signal.SIGRTMIN, signal.SIGRTMIN + 7, signal.SIGRTMAX]


def signal_name(number):
    if signal.SIGRTMIN < number < signal.SIGRTMAX:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"
    return signal.Signals(number).name


def under_sanitizers_too(number):
    """One signal of each kind (the usual request to end, xsecurelock's reset, a real-time one) also
    runs on the sanitizer build: the path is the same for all, and the whole table is the plain
    build's."""
    keep = number in (signal.SIGTERM, signal.SIGUSR1, signal.SIGRTMIN)
    return pytest.param(number, id=signal_name(number), marks=() if keep else pytest.mark.plain_build_only)


@pytest.mark.parametrize("mode", ["full screen", "host window"])
@pytest.mark.parametrize("ending", [under_sanitizers_too(s) for s in ENDING_SIGNALS])
def test_every_signal_that_would_end_it_ends_it_cleanly(xserver, launch, workdir, mode, ending):
    with temporary_folder("moviesaver-runtime-", 0o700) as runtime, temporary_folder("moviesaver-tmp-", 0o700) as temp:
        env = {"XDG_RUNTIME_DIR": runtime, "TMPDIR": temp}
        if mode == "full screen":
            player = launch(xserver, cwd=workdir, env=env)
            playing(xserver, player)
            assert os.listdir(workdir) == [WORKING_FILE]
        else:
            host = HostWindow(xserver, 50, 50, 400, 300)
            player = launch(xserver, cwd=workdir, env=env, args=["--window-id", hex(host.id)])
            picture_fills(xserver, host)
        player.proc.send_signal(ending)
        assert player.wait_exit(5) == 0, player.stderr()
        assert os.listdir(workdir) == [] and os.listdir(runtime) == [] and os.listdir(temp) == []


# Both come with a failed write (a reader gone, a file-size limit), which the program reports itself.
@pytest.mark.parametrize("ignored", [signal.SIGPIPE, signal.SIGXFSZ], ids=lambda s: s.name)
def test_sigpipe_is_ignored(xserver, launch, workdir, ignored):
    player = launch(xserver, cwd=workdir)
    bounds = playing(xserver, player)
    player.proc.send_signal(ignored)
    keeps_moving(xserver, bounds)
    assert player.running()
    xserver.key("space")
    assert player.wait_exit(10) == 0
    assert os.listdir(workdir) == []


def test_a_closed_standard_error_does_not_end_it(xserver, workdir):
    # The failure to play goes to standard error, whose reader has gone: the dialog still shows.
    player = subprocess.Popen([binary("moviesaver-damaged")], cwd=workdir, env=player_environment(xserver),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        player.stderr.close()
        wait_for(lambda: xserver.windows_named("moviesaver-damaged", mapped=True) or player.poll() is not None, 20,
                 "the error dialog")
        assert player.poll() is None
        dialog = xserver.windows_named("moviesaver-damaged", mapped=True)[0]
        wait_for(lambda: xserver.d.get_input_focus().focus == dialog, 10, "the dialog to take the focus")
        xserver.key("Return")
        wait_for(lambda: not xserver.windows_named("moviesaver-damaged", mapped=True), 10, "the dialog to go")
        xserver.key("space")
        assert player.wait(10) == 0
        assert os.listdir(workdir) == []
    finally:
        if player.poll() is None:
            player.kill()
            player.wait()


@pytest.fixture
def silent_sound_server():
    server = SilentSoundServer()
    yield server
    server.close()


def test_a_sound_server_that_never_answers_counts_as_none(xserver, launch, workdir, silent_sound_server):
    player = launch(xserver, cwd=workdir, pulse=silent_sound_server)
    # Within a few seconds, not the sound library's half minute.
    bounds = player.panel_bounds(timeout=10)
    wait_for(lambda: movie_shows(xserver, bounds), 10, "the movie on the screen")
    assert silent_sound_server.connections
    keeps_moving(xserver, bounds)
    xserver.key("space")
    assert player.wait_exit(10) == 0
    assert os.listdir(workdir) == []


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda s: s.name)
def test_an_ending_signal_ends_it_while_it_waits_for_the_sound_server(xserver, launch, workdir,
                                                                       silent_sound_server, ending):
    player = launch(xserver, cwd=workdir, pulse=silent_sound_server)
    wait_for(lambda: os.path.exists(working_file(workdir)), 10, "the working file")
    wait_for(lambda: silent_sound_server.connections, 10, "the connection to the sound server")
    player.proc.send_signal(ending)
    assert player.wait_exit(10) == 0
    assert os.listdir(workdir) == []


@pytest.fixture
def own_font_cache():
    """Environment giving fontconfig a cache of its own. Starved of memory, fontconfig cannot read
    its cache or the fonts, and writes an empty cache in place of the good one: every later program
    on the machine would find no fonts."""
    path = tempfile.mkdtemp(prefix="moviesaver-fonts-")
    config = os.path.join(path, "fonts.conf")
    with open(config, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                f'<fontconfig>\n  <cachedir>{path}/cache</cachedir>\n'
                '  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>\n</fontconfig>\n')
    yield {"FONTCONFIG_FILE": config}
    shutil.rmtree(path, ignore_errors=True)


def under_memory_limit(kilobytes):
    """Launch arguments that run the player with its address space limited (ulimit -v)."""
    return {"exe": "/bin/sh", "args": ["-c", f'ulimit -v {kilobytes} && exec "$0"', binary("moviesaver")]}


@pytest.mark.plain_build_only  # the sanitizers' own reservations do not fit under any of these limits
@pytest.mark.parametrize("limit", [200_000, 105_000, 60_000, 45_000, 40_000])
def test_under_a_memory_limit_it_plays_or_reports_or_ends_cleanly(xserver, launch, workdir, own_font_cache, limit):
    player = launch(xserver, cwd=workdir, env=own_font_cache, **under_memory_limit(limit))

    def outcome():
        if not player.running():
            return "ended"
        try:
            main = xserver.windows_named("Form1", pid=player.pid, mapped=True)
            panel = xserver.children(main[0]) if main else []
            shows = bool(panel) and movie_shows(xserver, xserver.bounds(panel[0]))
            # Looked for after the picture: a dialog that came up while the panel was read is what
            # showed there, not the movie.
            if xserver.windows_named("moviesaver", mapped=True):
                return "dialog"
            if shows:
                return "playing"
        except XError:
            pass  # a window went while it was looked at: the program is ending, or changing what it shows
        return None

    def ended_cleanly():
        # Ended by itself, saying why; not killed by a signal.
        assert player.wait_exit() > 0, player.stderr()
        assert "moviesaver: " in player.stderr()

    # Whatever runs out, within the device's opening time: never a hang.
    what = wait_for(outcome, 40, "the movie, the error dialog or the end")
    if what == "dialog":
        dialog = xserver.windows_named("moviesaver", mapped=True)[0]
        wait_for(lambda: xserver.d.get_input_focus().focus == dialog or not player.running(), 10,
                 "the dialog to take the focus")
        xserver.key("Return")
        wait_for(lambda: not xserver.windows_named("moviesaver", mapped=True), 10, "the dialog to go")
        # The black window stays up after the dialog, unless what ran out ended the program.
        what = wait_for(lambda: "ended" if not player.running() else
                        "shown" if xserver.windows_named("Form1", pid=player.pid, mapped=True) else None,
                        10, "the main window, or the end")
    if what == "ended":
        ended_cleanly()
    else:
        xserver.key("space")
        assert player.wait_exit(10) == 0, player.stderr()
    # Neither the working file nor a crash dump.
    assert os.listdir(workdir) == []


def empty(path):
    open(path, "r+b").truncate(0)


def overwrite_with_noise(path):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(bytes(range(256)) * (size // 256) + bytes(size % 256))


@pytest.mark.parametrize("spoil", [empty, overwrite_with_noise], ids=["emptied", "overwritten"])
def test_a_working_file_spoiled_while_it_plays_is_reported_once_and_not_replayed(xserver, launch, workdir, spoil):
    player = launch(xserver, cwd=workdir)
    playing(xserver, player)
    spoil(working_file(workdir))
    # At the next restart the movie cannot be played from its start: the error dialog says so.
    dialog = wait_for(lambda: find_dialog(xserver, "moviesaver-clip"), 20, "the error dialog")
    report = 'moviesaver-clip: "{}" no longer holds a movie that can be played.\n'.format(
        os.path.realpath(working_file(workdir)))
    assert player.stderr().endswith(report), player.stderr()
    wait_for(lambda: xserver.d.get_input_focus().focus == dialog, 10, "the dialog to take the focus")
    xserver.key("Escape")
    wait_for(lambda: find_dialog(xserver, "moviesaver-clip") is None, 10, "the dialog to go")
    # It waits quietly: the file is not read again from its start, and nothing more is said.
    watch = RestartWatch(player.pid)
    with pytest.raises(AssertionError):
        watch.wait(1, 2.0)
    assert player.stderr().count("no longer holds") == 1
    xserver.key("a")
    assert player.wait_exit(10) == 0
    assert os.listdir(workdir) == []


# The sanitizers' own runtime needs descriptors too (it reads the process's maps to check types) and
# reports faults of its own making when they run out.
@pytest.mark.plain_build_only
def test_too_few_file_descriptors_are_named_as_the_cause(xserver, launch, workdir, pulse):
    # Where the limit bites depends on the libraries; across a range of limits each start either
    # plays or says that descriptors ran out, never that something else is wrong.
    said = []
    for limit in range(4, 15):
        player = launch(xserver, cwd=workdir, pulse=pulse, exe="prlimit",
                        args=[f"--nofile={limit}", "--", binary("moviesaver-clip")])
        main = wait_for(lambda: (xserver.windows_named("Form1", pid=player.pid, mapped=True) or [None])[0]
                        or not player.running(), 20, f"the main window or the end with {limit} descriptors")
        if main is True:
            # Not even the display could be opened.
            assert player.wait_exit() == 1
            assert player.stderr().endswith(f'moviesaver-clip: cannot open display "{xserver.name}": '
                                            'Too many open files\n'), player.stderr()
            said.append(player.stderr())
            continue
        bounds = player.panel_bounds()
        wait_for(lambda: "moviesaver-clip: " in player.stderr() or movie_shows(xserver, bounds), 20,
                 f"the movie or a failure report with {limit} descriptors")
        report = [line for line in player.stderr().splitlines() if line.startswith("moviesaver-clip: ")]
        if report:
            assert len(report) == 1 and "Too many open files" in report[0], report
            said.append(report[0])
        xserver.send_delete(main)
        assert player.wait_exit() == 0
        assert os.listdir(workdir) == []
    assert any("The movie could not be opened: Too many open files" in line for line in said), said
