"""The Windows build, run under Wine on the test's own X server with a PulseAudio null sink: window and
picture, sound, looping, input, a second copy, failures, the screen-saver host's arguments, and hostile
surroundings (a read-only file at the working file's name, copies started together, a change of the
screen's size, a write cut short, a working file spoiled while it plays)."""
import filecmp
import glob
import os
import random
import re
import shutil
import signal
import time

import pytest
from Xlib import X

from harness import PictureRestartWatch, check_picture_fills_exactly, is_black, movie_shows, wait_for
from wine import (CLIP, MARGIN_START, MOVIE, PANELS, damaged_stream_shows_the_devices_error_text, dismiss_with_enter,
                  error_dialog, file_identity, picture_moves, playing, playing_full_screen, windows_binary, windows_path,
                  working_file)

pytestmark = pytest.mark.windows

ERROR_ACCESS_DENIED = 5


@pytest.mark.parametrize("xserver", sorted(PANELS), indirect=True, ids=lambda s: f"{s[0]}x{s[1]}")
def test_the_window_covers_the_screen_and_the_picture_fills_the_panel_with_sound(xserver, wine, workdir, pulse):
    player, bounds = playing_full_screen(wine, xserver, workdir, pulse)
    # Everything outside the panel is black: a ring of samples through each margin.
    left, top, width, height = bounds
    samples = [(x, y) for x in range(0, xserver.width, 37) for y in (0, top // 2, top - 1,
                                                                     top + height, xserver.height - 1)]
    samples += [(x, y) for y in range(0, xserver.height, 29) for x in (0, left - 1, left + width,
                                                                       xserver.width - 1)]
    assert all(is_black(xserver.pixel(x, y)) for x, y in samples)
    assert pulse.record_rms(2.0) > 0.01, "no sound reached the sound server"

    # The pointer is hidden over the margin and over the picture (neither far from where it started).
    xserver.d.xfixes_query_version()
    for x, y in [(5, 5), (left + 100, top + 100)]:
        xserver.move(x, y)
        wait_for(lambda: all(p >> 24 == 0 for p in xserver.d.xfixes_get_cursor_image(xserver.root).cursor_image),
                 10, f"an invisible pointer at {x}, {y}")

    assert player.running()
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def test_the_clip_plays_through_three_loops_and_keeps_playing(xserver, wine, workdir):
    player, bounds = playing(wine, xserver, workdir)
    watch = PictureRestartWatch(xserver, bounds)
    watch.wait(3, 45)
    picture_moves(xserver, bounds)
    assert player.running()
    assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)


def test_the_shipped_program_runs_alone_and_writes_the_whole_movie(xserver, wine, workdir):
    exe = os.path.join(workdir, "moviesaver.exe")
    shutil.copy(windows_binary("moviesaver"), exe)
    player, bounds = playing(wine, xserver, workdir, exe=exe)
    assert filecmp.cmp(working_file(workdir), MOVIE, shallow=False)
    picture_moves(xserver, bounds)
    xserver.key("Escape")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == ["moviesaver.exe"]


# --- input -----------------------------------------------------------------------------------------
# The pointer rests at a start point when the program starts; that is the point moves are measured
# from. Over the black margin the messages are the main window's, in its coordinates (the screen's).
# Over the picture they are the panel's, in the panel's coordinates, as the system delivers them:
# the device's video window covers the panel and hands pointer messages on to it.
PICTURE_POINT = (500, 300)
# In the margin above the picture, so that a move of 501 in the panel's coordinates, down or
# across, still lands on the picture.
PICTURE_START = (400, 50)
PANEL_1366 = PANELS[(1366, 768)]


def over_picture(panel_x, panel_y):
    """The screen point where the panel's coordinates are (panel_x, panel_y), on 1366 x 768."""
    return PANEL_1366[0] + panel_x, PANEL_1366[1] + panel_y


def press_alt_with_key(x):
    x.key("Alt_L", release=False)
    x.key("x")
    x.key("Alt_L", press=False)


ENDING = {
    "margin-key": (MARGIN_START, lambda x: x.key("a")),
    "margin-alt+key": (MARGIN_START, press_alt_with_key),
    "margin-left": (MARGIN_START, lambda x: x.button(1)),
    "margin-middle": (MARGIN_START, lambda x: x.button(2)),
    "margin-right": (MARGIN_START, lambda x: x.button(3)),
    "margin-501 across": (MARGIN_START, lambda x: x.move(MARGIN_START[0] + 501, MARGIN_START[1])),
    "margin-501 down": (MARGIN_START, lambda x: x.move(MARGIN_START[0], MARGIN_START[1] + 501)),
    "picture-key": (PICTURE_POINT, lambda x: x.key("a")),
    "picture-left": (PICTURE_POINT, lambda x: x.button(1)),
    "picture-middle": (PICTURE_POINT, lambda x: x.button(2)),
    "picture-right": (PICTURE_POINT, lambda x: x.button(3)),
    "picture-501 across": (PICTURE_START, lambda x: x.move(*over_picture(PICTURE_START[0] + 501, PICTURE_START[1]))),
    "picture-501 down": (PICTURE_START, lambda x: x.move(*over_picture(PICTURE_START[0], PICTURE_START[1] + 501))),
}


@pytest.fixture
def running_from(xserver, wine, workdir):
    """Starts a copy with the pointer resting at the given point and waits until it plays and has the
    keyboard."""
    def start(point):
        xserver.move(*point)
        player, bounds = playing(wine, xserver, workdir)
        main = player.main_window()
        wait_for(lambda: xserver.d.get_input_focus().focus == main, 10, "the keyboard focus")
        return player, bounds
    return start


@pytest.mark.parametrize("case", sorted(ENDING))
def test_user_input_ends_it_with_0_and_removes_the_working_file(xserver, running_from, workdir, case):
    start, action = ENDING[case]
    player, _ = running_from(start)
    assert player.running()
    action(xserver)
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def test_over_the_margin_the_wheel_and_moves_of_500_do_not_end_it(xserver, running_from):
    player, _ = running_from(MARGIN_START)
    for button in (4, 5, 6, 7):
        xserver.button(button)
    x0, y0 = MARGIN_START
    for x, y in [(x0 + 500, y0), (x0, y0 + 500), (0, 0), (x0 + 500, 0), (0, y0 + 500)]:
        xserver.move(x, y)
    assert not player.ended_within(1.5)
    xserver.move(x0 + 501, y0)
    assert player.wait_exit(15) == 0


def test_over_the_picture_the_wheel_and_moves_of_500_do_not_end_it(xserver, running_from):
    player, bounds = running_from(PICTURE_START)
    # What the system does over the picture: the device's own video window covers the panel exactly,
    # and it belongs to another thread of the process. A wheel turn there goes to that window and
    # never reaches the program's message loop; button presses and moves are handed on to the panel.
    panel_children = [w for w in player.window_tree("Form1") if w["depth"] == 2]
    assert [(w["bounds"], w["thread"]) for w in panel_children] == [(bounds, "other")]

    xserver.move(*PICTURE_POINT)
    for button in (4, 5, 6, 7):
        xserver.button(button)
    x0, y0 = PICTURE_START
    for x, y in [(x0 + 500, y0), (x0, y0 + 500), (x0 + 500, y0 + 500), (0, y0 + 500)]:
        xserver.move(*over_picture(x, y))
    assert not player.ended_within(1.5)
    xserver.move(*over_picture(x0 + 501, y0))
    assert player.wait_exit(15) == 0


# --- a second copy ---------------------------------------------------------------------------------
def test_a_second_copy_brings_the_first_back_ends_with_0_and_leaves_its_file_and_playback(xserver, wine, workdir):
    first, bounds = playing(wine, xserver, workdir)
    before = file_identity(working_file(workdir))
    screen = (0, 0, xserver.width, xserver.height)
    main = first.main_window()
    # Minimised as the user would (Wine shows a minimised window as a small bar), then a second copy
    # starts.
    assert first.run_helper("win32_launch", "minimise", "Form1") == 0
    wait_for(lambda: xserver.bounds(main) != screen, 10, "the first copy minimised")
    second = wine(xserver, cwd=workdir)
    assert second.wait_exit(30) == 0
    wait_for(lambda: xserver.bounds(main) == screen, 10, "the first copy back over the whole screen")
    assert first.running()
    assert file_identity(working_file(workdir)) == before
    assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
    wait_for(lambda: movie_shows(xserver, bounds), 10, "the first copy's movie")
    picture_moves(xserver, bounds)


def test_started_minimised_it_shows_and_plays_only_once_restored(xserver, wine, workdir):
    launcher = wine(xserver, name="win32_launch", cwd=workdir,
                    args=["minimised", windows_path(windows_binary("moviesaver-clip"))])
    # Only the application shows, minimised; no main window, no working file.
    wait_for(lambda: xserver.windows_named("moviesaver-clip", mapped=True), 30, "the minimised application")
    assert not xserver.windows_named("Form1", mapped=True)
    assert os.listdir(workdir) == []
    code, _ = launcher.prefix.run(xserver, windows_binary("win32_launch"), "restore", "moviesaver-clip")
    assert code == 0
    # Back in the normal state at its design size, not maximised, with the panel laid out for the
    # whole screen; the show handler runs now, so the movie plays.
    main = wait_for(lambda: (xserver.windows_named("Form1", mapped=True) or [None])[0], 30, "the main window")
    left, top, width, height = xserver.bounds(main)
    assert (width, height) == (686, 444)
    panel = [w for w in launcher.prefix.window_tree(xserver, "Form1") if w["depth"] == 1]
    assert panel and panel[0]["bounds"] == PANELS[(1366, 768)]
    seen = (left + 170, top + 96, width - 170, height - 96)
    wait_for(lambda: movie_shows(xserver, seen), 30, "the movie in the part of the panel inside the window")
    assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
    wait_for(lambda: xserver.d.get_input_focus().focus == main, 10, "the keyboard focus")
    xserver.key("a")
    assert launcher.wait_exit(15) == 0  # the launcher ends with the program's exit code
    assert os.listdir(workdir) == []


# --- failures --------------------------------------------------------------------------------------
def ticks(player):
    found = re.findall(r"ticks (\d+)", player.stdout())
    return int(found[-1]) if found else 0


@pytest.mark.parametrize("message, shown", [("Probe failure", "Probe failure."),
                                            ("Already complete.", "Already complete.")])
def test_the_error_dialog_is_modal_and_the_timer_ticks_under_it(xserver, wine, workdir, message, shown):
    # A small program of the class library alone, whose show handler fails with the given message.
    player = wine(xserver, name="dialog_probe", cwd=workdir, args=[message])
    assert error_dialog(xserver, player, "dialog_probe") == [shown]
    before = wait_for(lambda: ticks(player), 10, "timer ticks")
    wait_for(lambda: ticks(player) >= before + 20, 10, "ticks while the dialog is up")
    # Space acts on its release, which the dialog takes: the program carries on and its hook saw no key.
    xserver.key("space")
    wait_for(lambda: not xserver.windows_named("dialog_probe", pid=player.pid, mapped=True), 10, "the dialog to go")
    after = ticks(player)
    wait_for(lambda: ticks(player) >= after + 20, 10, "ticks after the dialog")
    assert "message" not in player.stdout()
    # Keys reach the program's own window and its hook again.
    form = wait_for(lambda: (xserver.windows_named("Probe", pid=player.pid, mapped=True) or [None])[0], 10,
                    "the probe's window")
    form.set_input_focus(X.RevertToParent, X.CurrentTime)
    xserver.d.sync()
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert "message 0x0100" in player.stdout()


def test_deleting_a_file_the_media_device_holds(xserver, wine, workdir):
    # The class library's deletion of a file that another handle holds without delete sharing, as
    # the media device holds the working file when the main window closes: refused at first, done
    # once the holder lets go, unless the name by then stands for another file.
    player = wine(xserver, name="win32_files_probe", cwd=workdir)
    assert player.wait_exit(30) == 0, player.stdout()
    lines = player.stdout().splitlines()
    assert lines and all(line.startswith("ok: ") for line in lines), player.stdout()
    assert os.listdir(workdir) == []


def test_a_directory_at_the_working_file_brings_the_creation_failure_into_the_dialog(xserver, wine, workdir):
    os.mkdir(working_file(workdir))
    player = wine(xserver, cwd=workdir)
    texts = error_dialog(xserver, player, "moviesaver-clip")
    reason = player.system_error_text(ERROR_ACCESS_DENIED)
    expected = f'Cannot create file "tovan.mpg". {reason}'
    assert texts == [expected if expected.endswith(".") else expected + "."]
    dismiss_with_enter(xserver, player, "moviesaver-clip")
    # A close from the system still ends it with 0.
    assert player.post_close("Form1")
    assert player.wait_exit(15) == 0
    xserver.key("Return", press=False)
    assert os.listdir(workdir) == ["tovan.mpg"] and os.listdir(working_file(workdir)) == []


def test_a_damaged_stream_shows_the_devices_error_text(xserver, wine, workdir):
    damaged_stream_shows_the_devices_error_text(xserver, wine, workdir)


# --- the screen-saver host's arguments -------------------------------------------------------------
def test_the_preview_argument_ends_it_at_once_with_0(xserver, wine, workdir):
    player = wine(xserver, cwd=workdir, args=["/p", "0"])
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def test_the_configure_argument_says_so_in_a_message_box(xserver, wine, workdir):
    player = wine(xserver, cwd=workdir, args=["/c"])
    box = wait_for(lambda: player.windows(mapped=True), 30, "a message box on the screen")[0]
    texts, buttons, _ = wait_for(lambda: player.dialog(xserver.text(box)), 10, "the message box")
    assert texts and all(texts) and len(buttons) == 1
    assert not xserver.windows_named("Form1", pid=player.pid, mapped=True)
    wait_for(lambda: xserver.d.get_input_focus().focus == box, 10, "the message box to take the focus")
    xserver.key("Return")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


# Requests that need no window: ended at once, with 0, nothing written.
ENDING_AT_ONCE = {
    "a preview window that names no window": ["/p", "1"],
    "a preview window that names no window, after a colon": ["/p:7"],
    "a preview window that names no window, right after the letter": ["/p1"],
    "the password": ["/a"],
}


@pytest.mark.parametrize("case", sorted(ENDING_AT_ONCE))
def test_host_requests_without_a_window_end_it_at_once_with_0(xserver, wine, workdir, case):
    player = wine(xserver, cwd=workdir, args=ENDING_AT_ONCE[case])
    assert player.wait_exit(15) == 0
    assert not player.windows(mapped=True)
    assert os.listdir(workdir) == []


def test_the_saver_argument_on_one_monitor_plays_as_without_arguments(xserver, wine, workdir):
    player, bounds = playing(wine, xserver, workdir, args=["/s"])
    assert xserver.bounds(player.main_window()) == (0, 0, xserver.width, xserver.height)
    assert bounds == PANELS[(1366, 768)]
    check_picture_fills_exactly(xserver, bounds)
    # No window but the main form on the screen: there is no other monitor to cover.
    assert player.windows(mapped=True) == [player.main_window()]
    wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 10, "the keyboard focus")
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


@pytest.mark.parametrize("name", [".scr", ".hidden.scr"])
def test_a_saver_whose_name_starts_with_a_dot_plays(xserver, wine, workdir, name):
    # Nothing is left of such a name before its dot: the program does not take one of the system's
    # windows without a caption for another copy of itself, and plays.
    exe = os.path.join(workdir, name)
    shutil.copy(windows_binary("moviesaver-clip"), exe)
    xserver.move(5, 5)
    player, bounds = playing(wine, xserver, workdir, exe=exe, args=["/s"])
    check_picture_fills_exactly(xserver, bounds)
    wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 10, "the keyboard focus")
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == [name]


def test_the_saver_started_in_the_system_folder_plays_from_a_folder_of_its_own(xserver, wine, wine_prefix):
    # Windows starts its screen saver in the system folder, which a user may not write: the working
    # file goes into a folder of the program's own under the temporary folder, removed at the end.
    system = os.path.join(wine_prefix.path, "drive_c", "windows", "system32")
    before_system = set(os.listdir(system))
    before = private_folders(wine_prefix)
    xserver.move(5, 5)
    player, bounds = playing(wine, xserver, system, args=["/s"])
    folders = {path: names for path, names in private_folders(wine_prefix).items() if path not in before}
    assert list(folders.values()) == [["tovan.mpg"]]
    assert filecmp.cmp(os.path.join(next(iter(folders)), "tovan.mpg"), CLIP, shallow=False)
    assert set(os.listdir(system)) == before_system
    wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 10, "the keyboard focus")
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert private_folders(wine_prefix) == before
    assert set(os.listdir(system)) == before_system


ROOT_COLOUR = (192, 128, 64)


def test_the_saver_argument_covers_the_other_monitor_in_black(two_monitors, wine, wine_prefix, workdir):
    server = two_monitors
    monitors = wine_prefix.tool_run(server, "monitors")[1]
    assert sorted(monitors) == sorted("\t".join(map(str, m)) + "\t" + kind
                                      for m, kind in ((server.PRIMARY, "primary"), (server.SECOND, "other"))), \
        f"Wine does not see the server's two monitors: {monitors}"
    server.paint_root(ROOT_COLOUR[0] << 16 | ROOT_COLOUR[1] << 8 | ROOT_COLOUR[2])
    left, top, width, height = server.SECOND
    server.move(1900, 500)
    player, bounds = playing(wine, server, workdir, args=["/s"])
    main = player.main_window()
    assert server.bounds(main) == server.PRIMARY
    assert bounds == panel_in(*server.PRIMARY)
    check_picture_fills_exactly(server, bounds)

    # The other monitor is covered by a black window of the program, and nothing else is.
    wait_for(lambda: [server.bounds(w) for w in player.windows(mapped=True) if w != main] == [server.SECOND], 15,
             "a window over the second monitor")
    samples = [(x, y) for x in range(left, left + width, 97) for y in range(top, top + height, 61)]
    wait_for(lambda: all(is_black(server.pixel(x, y)) for x, y in samples), 15, "the second monitor in black")
    assert server.pixel(left + 10, top + height + 10) == ROOT_COLOUR  # below it: no monitor there

    # Input over the cover is input to the program, measured on the screen: a short move from the
    # primary monitor's far edge onto the cover is a short move (in the cover's own coordinates it
    # would be one of 1860), and one of 600 from where the pointer rested ends it.
    wait_for(lambda: server.d.get_input_focus().focus == main, 10, "the keyboard focus")
    assert not player.ended_within(1.5)
    server.move(left + 40, 500)
    assert not player.ended_within(1.5), "a move of 60 onto the other monitor ended it"
    server.d.xfixes_query_version()
    wait_for(lambda: all(p >> 24 == 0 for p in server.d.xfixes_get_cursor_image(server.root).cursor_image), 10,
             "an invisible pointer over the other monitor")
    server.move(left + 580, 500)
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


# In a host's window (/p <window>): a window of another program, as the screen-saver settings have
# for the preview, at this place and size on the screen.
HOST = "Preview host"
HOST_AT = (100, 60, 640, 400)


def private_folders(prefix):
    """The program's folders in the prefix's temporary folder, with what each holds."""
    users = os.path.join(prefix.path, "drive_c", "users", "*")
    temps = glob.glob(os.path.join(users, "Temp")) + glob.glob(os.path.join(users, "AppData", "Local", "Temp"))
    return {os.path.join(temp, name): sorted(os.listdir(os.path.join(temp, name)))
            for temp in temps for name in os.listdir(temp) if name.startswith("moviesaver")}


def panel_in(left, top, width, height):
    """The panel's bounds on the screen for a client area at that place and of that size."""
    return (left + int(width / 8), top + int(height / 8), int(width / 4 * 3), int(height / 4 * 3))


def host_descendants(prefix, xserver):
    """Class and bounds of what is inside the host's window, outermost first: the program's form, its
    panel and the media device's picture window."""
    return [(w["cls"], w["bounds"]) for w in prefix.window_tree(xserver, HOST) if w["depth"] > 0]


def preview_in(left, top, width, height):
    panel = panel_in(left, top, width, height)
    return [("TForm", (left, top, width, height)), ("TPanel", panel), ("wine_quartz_window", panel)]


def close_the_host_window(host, prefix, xserver):
    assert prefix.post_close(xserver, HOST)


def kill_the_hosts_program(host, prefix, xserver):
    host.proc.send_signal(signal.SIGKILL)


HOST_ENDS = {"its window closed": close_the_host_window, "its program killed": kill_the_hosts_program}


@pytest.mark.parametrize("how", sorted(HOST_ENDS))
def test_in_a_hosts_window_it_plays_silently_follows_the_window_and_ends_with_it(
        xserver, wine, wine_prefix, workdir, pulse, how):
    host = wine(xserver, exe=wine_prefix.tool, args=["hostwindow", HOST] + [str(v) for v in HOST_AT])
    found = wait_for(lambda: re.search(r"^(\d+)\t(-?\d+)\t(-?\d+)\t(\d+)\t(\d+)", host.stdout(), re.M), 30,
                     "the host's window")
    number, *client = (int(v) for v in found.groups())
    assert tuple(client) == HOST_AT
    before = private_folders(wine_prefix)
    player = wine(xserver, cwd=workdir, pulse=pulse, args=["/p", str(number)])

    # The form covers the host's client area, the panel inside it by the same rule as on a screen, and
    # the media device plays its picture into exactly the panel. Wine 8 draws no window of a program
    # inside another program's window on the screen (it gives such a window nowhere to draw), so the
    # picture is seen here in the windows' places; the desktop's window, below, shows it in pixels.
    wait_for(lambda: host_descendants(wine_prefix, xserver) == preview_in(*client), 30,
             "the form, its panel and the picture in the host's window", interval=0.2)
    assert pulse.record_rms(2.0) < 0.001, "sound from the preview"

    # Its working file is in a folder of its own under the temporary folder, not where it started.
    folders = {path: names for path, names in private_folders(wine_prefix).items() if path not in before}
    assert list(folders.values()) == [["tovan.mpg"]]
    assert filecmp.cmp(os.path.join(next(iter(folders)), "tovan.mpg"), CLIP, shallow=False)
    assert os.listdir(workdir) == []

    # Input belongs to the host: keys, clicks and moves over the preview leave it playing.
    left, top, width, height = client
    xserver.move(left + 10, top + 10)
    xserver.button(1)
    xserver.key("a")
    xserver.move(left + width - 10, top + height - 10)
    xserver.move(left + 10, top + 10)
    assert not player.ended_within(1.5)

    # The host's window changes size: the form and the panel follow.
    assert wine_prefix.tool_run(xserver, "resize", HOST, "480", "320")[0] == 0
    wait_for(lambda: host_descendants(wine_prefix, xserver) == preview_in(left, top, 480, 320), 15,
             "the form, panel and picture to follow the host's window", interval=0.2)

    HOST_ENDS[how](host, wine_prefix, xserver)
    assert player.wait_exit(15) == 0
    assert private_folders(wine_prefix) == before
    assert os.listdir(workdir) == []


def test_a_failure_in_a_hosts_window_goes_to_standard_error_and_no_message_box_opens(
        xserver, wine, wine_prefix, workdir):
    # Nobody may be there to dismiss a box in front of the settings: the failure is one line on
    # standard error, and the preview stays black in the host's window until the host ends it.
    host = wine(xserver, exe=wine_prefix.tool, args=["hostwindow", HOST] + [str(v) for v in HOST_AT])
    found = wait_for(lambda: re.search(r"^(\d+)\t", host.stdout(), re.M), 30, "the host's window")
    player = wine(xserver, name="moviesaver-damaged", cwd=workdir, args=["/p", found.group(1)])
    # Wine's own sound libraries may write to standard error too: the program's lines are its own.
    def own_lines():
        return [line for line in player.stderr().replace("\r", "").splitlines() if line.startswith("moviesaver")]
    said = wait_for(own_lines, 30, "the failure on standard error")
    assert len(said) == 1 and said[0].startswith("moviesaver-damaged: ") and said[0].endswith("."), said
    with pytest.raises(AssertionError):
        wait_for(lambda: player.windows(mapped=True), 3, "a message box")
    assert player.running()
    close_the_host_window(host, wine_prefix, xserver)
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def test_in_the_desktops_window_the_preview_shows_its_picture(xserver, wine, wine_prefix, workdir, pulse):
    # Wine draws a window placed in the desktop's window (as a saver runs as a moving wallpaper), so
    # there the preview's picture is seen in pixels: in the panel by the rule, black around it, silent.
    keeper = wine(xserver, exe=wine_prefix.tool, args=["desktop"])
    number = wait_for(lambda: re.search(r"^(\d+)\s*$", keeper.stdout(), re.M), 30, "the desktop's window").group(1)
    before = private_folders(wine_prefix)
    player = wine(xserver, cwd=workdir, pulse=pulse, args=["/p", number])
    bounds = panel_in(0, 0, xserver.width, xserver.height)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie in the panel")
    check_picture_fills_exactly(xserver, bounds)
    left, top, width, height = bounds
    samples = [(x, y) for x in range(0, xserver.width, 41) for y in (0, top - 1, top + height, xserver.height - 1)]
    samples += [(x, y) for y in range(0, xserver.height, 31) for x in (0, left - 1, left + width, xserver.width - 1)]
    assert all(is_black(xserver.pixel(x, y)) for x, y in samples)
    assert pulse.record_rms(2.0) < 0.001, "sound from the preview"

    assert player.post_close()
    assert player.wait_exit(15) == 0
    assert private_folders(wine_prefix) == before
    assert os.listdir(workdir) == []


# --- hostile surroundings --------------------------------------------------------------------------
def test_a_read_only_file_at_the_working_files_name_is_reported_and_left_alone(xserver, wine, workdir):
    # The user's own file, read-only (Wine shows a file without write permission so): not replaced,
    # not deleted, and nothing written beside it.
    users = b"the user's own notes\n"
    with open(working_file(workdir), "wb") as f:
        f.write(users)
    os.chmod(working_file(workdir), 0o444)
    player = wine(xserver, cwd=workdir)
    texts = error_dialog(xserver, player, "moviesaver-clip")
    reason = player.system_error_text(ERROR_ACCESS_DENIED)
    expected = f'Cannot create file "tovan.mpg". {reason}'
    assert texts == [expected if expected.endswith(".") else expected + "."]
    assert os.listdir(workdir) == ["tovan.mpg"]
    dismiss_with_enter(xserver, player, "moviesaver-clip")
    assert player.post_close("Form1")
    assert player.wait_exit(15) == 0
    xserver.key("Return", press=False)
    assert os.listdir(workdir) == ["tovan.mpg"]
    with open(working_file(workdir), "rb") as f:
        assert f.read() == users


def test_the_new_file_and_a_read_only_file_at_a_name(xserver, wine, workdir):
    # The class library's new file beside a name: gone when given up, kept and renamed when complete;
    # and how it sees a read-only file.
    player = wine(xserver, name="win32_files_probe", cwd=workdir, args=["new"])
    assert player.wait_exit(30) == 0, player.stdout()
    lines = player.stdout().splitlines()
    assert lines and all(line.startswith("ok: ") for line in lines), player.stdout()
    assert os.listdir(workdir) == []


def test_a_write_cut_short_by_the_programs_death_leaves_nothing(xserver, wine, workdir):
    # The new file the working file is written into, killed half-way as a program is killed by
    # the system or the user: the system deletes it.
    player = wine(xserver, name="win32_files_probe", cwd=workdir, args=["killed"])
    line = wait_for(lambda: re.search(r"^writing (\S+)", player.stdout(), re.M), 30, "the write to start")
    assert os.listdir(workdir) == [line.group(1)]
    player.proc.send_signal(signal.SIGKILL)
    player.proc.wait(15)
    wait_for(lambda: os.listdir(workdir) == [], 15, "the partial file to go")


# Two copies started together, the second this many seconds after the first, twice each.
TOGETHER = [0.0, 0.02, 0.05, 0.1, 0.2]


@pytest.mark.parametrize("apart", TOGETHER * 2, ids=[f"{s * 1000:.0f}ms-{i // len(TOGETHER)}"
                                                     for i, s in enumerate(TOGETHER * 2)])
def test_of_two_copies_started_together_exactly_one_plays(xserver, wine, workdir, apart):
    first = wine(xserver, cwd=workdir)
    time.sleep(apart)  # not a wait for anything: the gap between the two starts
    second = wine(xserver, cwd=workdir)
    copies = [first, second]
    ended = wait_for(lambda: [c for c in copies if not c.running()], 60, "one of the copies to end")
    assert len(ended) == 1, "both copies ended"
    assert ended[0].wait_exit(1) == 0
    player = next(c for c in copies if c is not ended[0])
    player.main_window(30)
    bounds = player.panel_bounds(30)
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    assert len(xserver.windows_named("Form1", mapped=True)) == 1
    assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
    picture_moves(xserver, bounds)
    assert player.running()
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def change_through_the_display_settings(player, xserver, width, height):
    # As a control panel does: Wine switches the X screen and tells every window.
    xserver.add_screen_mode(width, height)
    assert player.prefix.tool_run(xserver, "setmode", str(width), str(height))[0] == 0


def change_behind_wines_back(player, xserver, width, height):
    # Wine 8 reads the new size from then on, but tells no window of a change it did not make
    # itself: the notice a system sends is sent by hand.
    xserver.resize(width, height)
    wait_for(lambda: player.prefix.tool_run(xserver, "screen")[1] == [f"{width}\t{height}"], 15,
             "Wine to see the new screen size")
    assert player.prefix.tool_run(xserver, "displaychange", "Form1")[0] == 0


SCREEN_CHANGES = {"display settings": change_through_the_display_settings,
                  "the X screen resized, then the notice": change_behind_wines_back}


@pytest.mark.parametrize("how", sorted(SCREEN_CHANGES))
def test_the_window_panel_and_picture_follow_a_change_of_the_screens_size(xserver, wine, workdir, how):
    player, bounds = playing(wine, xserver, workdir)
    main = player.main_window()
    for size in [(1024, 768), (1366, 768)]:
        SCREEN_CHANGES[how](player, xserver, *size)
        wait_for(lambda: xserver.root.get_geometry().width == size[0], 15, "the X screen's new size")
        wait_for(lambda: xserver.bounds(main) == (0, 0) + size, 15, f"the window over the {size} screen")
        wait_for(lambda: player.panel_bounds() == PANELS[size], 15, f"the panel laid out for {size}")
        bounds = PANELS[size]
        wait_for(lambda: movie_shows(xserver, bounds), 15, "the movie in the panel")
        check_picture_fills_exactly(xserver, bounds)
    assert player.running()
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def empty_it(path):
    os.truncate(path, 0)


def overwrite_it_in_place(path):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(random.Random(7).randbytes(size))


SPOILING = {"emptied": empty_it, "overwritten in place": overwrite_it_in_place}


@pytest.mark.parametrize("how", sorted(SPOILING))
def test_a_working_file_spoiled_while_it_plays_is_reported_once_and_then_it_waits_quietly(
        xserver, wine, workdir, how):
    player, bounds = playing(wine, xserver, workdir)
    SPOILING[how](working_file(workdir))
    # At the next restart: the device's error text, once.
    texts = error_dialog(xserver, player, "moviesaver-clip")
    device_texts = player.mci_error_texts()
    assert len(texts) == 1 and texts[0] in [t if t.endswith(".") else t + "." for t in device_texts]
    assert len(xserver.windows_named("moviesaver-clip", pid=player.pid, mapped=True)) == 1
    # Space acts on its release, which the dialog takes: the program runs on.
    xserver.key("space")
    wait_for(lambda: not xserver.windows_named("moviesaver-clip", pid=player.pid, mapped=True), 10, "the dialog to go")
    # No second report and no restarts: over a few seconds it hardly uses the processor (restarting
    # the device over and over took a fifth of it).
    before = cpu_seconds(player.pid)
    assert not player.ended_within(3)
    assert cpu_seconds(player.pid) - before < 0.3
    assert not xserver.windows_named("moviesaver-clip", pid=player.pid, mapped=True)
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []
