"""The Windows build under Wine, as a screen saver: the host's arguments (/p, /c, /s), a saver
started from the system folder or under a name starting with a dot, the other monitor covered in
black, and the preview in a host's window and in the desktop's."""
import filecmp
import glob
import os
import re
import shutil
import signal

import pytest

from harness import (CLIP, PANELS, WORKING_FILE, check_picture_fills_exactly, is_black, movie_shows, panel_in, playing,
                     wait_for, working_file)
from wine import windows_binary

pytestmark = pytest.mark.windows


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
    assert list(folders.values()) == [[WORKING_FILE]]
    assert filecmp.cmp(working_file(next(iter(folders))), CLIP, shallow=False)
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
    def others():
        return server.bounds_of_those_left(w for w in player.windows(mapped=True) if w != main)
    wait_for(lambda: others() == [server.SECOND], 15, "a window over the second monitor")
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
    assert list(folders.values()) == [[WORKING_FILE]]
    assert filecmp.cmp(working_file(next(iter(folders))), CLIP, shallow=False)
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
