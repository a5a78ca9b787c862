"""Several monitors on Linux: full screen, the program covers every monitor but the primary one in
black, and input over a cover is input to it; copies in hosts' windows on one display play one sound
between them."""
import os
import subprocess

import pytest
from Xlib import X, Xutil

from harness import (XServer, check_picture_fills_exactly, is_black, movie_shows, openbox, panel_in,
                     picture_moves, wait_for)
from hosts import HostWindow, heard, picture_fills, sink_inputs

ROOT_COLOUR = (192, 128, 64)


def shown_windows(server, player):
    """The program's mapped windows, at the top or in a window manager's frames."""
    found = []
    for top in server.top_levels():
        try:
            for w in [top] + server.children(top):
                if (server.cardinal(w, "_NET_WM_PID") or [None])[0] == player.pid and \
                        w.get_attributes().map_state == X.IsViewable:
                    found.append(w)
        except Exception:
            continue
    return found


def main_window(server, player):
    return wait_for(lambda: next((w for w in shown_windows(server, player) if server.text(w) == "Form1"), None), 20,
                    "the main window")


def covers(server, player, main):
    """Bounds of the program's mapped windows other than the main one."""
    return server.bounds_of_those_left(w for w in shown_windows(server, player) if w.id != main.id)


def black(server, area, step=(97, 61)):
    left, top, width, height = area
    return all(is_black(server.pixel(x, y)) for x in range(left, left + width, step[0])
               for y in range(top, top + height, step[1]))


def pointer_invisible(server):
    server.d.xfixes_query_version()
    return all(p >> 24 == 0 for p in server.d.xfixes_get_cursor_image(server.root).cursor_image)


def dock(server, area):
    """A white panel of another program along the bottom of the area, as tint2 keeps one."""
    left, top, width, height = area
    screen = server.d.screen()
    window = server.root.create_window(left, top + height - 40, width, 40, 0, screen.root_depth, X.InputOutput,
                                       X.CopyFromParent, background_pixel=screen.white_pixel)
    window.change_property(server.atom("_NET_WM_WINDOW_TYPE"), server.atom("ATOM"), 32,
                           [server.atom("_NET_WM_WINDOW_TYPE_DOCK")])
    window.change_property(server.atom("_NET_WM_STRUT_PARTIAL"), server.atom("CARDINAL"), 32,
                           [0, 0, 0, 40, 0, 0, 0, 0, 0, 0, left, left + width - 1])
    window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=left, y=top + height - 40, width=width,
                               height=40)
    window.set_wm_hints(flags=Xutil.InputHint | Xutil.StateHint, input=0, initial_state=Xutil.NormalState)
    window.set_wm_class("dock", "Dock")
    window.set_wm_name("dock")

    def shown():
        # openbox names itself before it serves map requests, and drops those that come in between.
        window.map()
        server.d.sync()
        return server.pixel(left + 10, top + height - 20) == (255, 255, 255)
    wait_for(shown, 10, "the dock on the screen", interval=0.2)
    return window


@pytest.fixture
def desktop(request, two_monitors):
    """The two monitors bare, or with openbox and a dock on the second monitor."""
    if getattr(request, "param", None) is None:
        yield None
        return
    with openbox(two_monitors):
        yield dock(two_monitors, two_monitors.SECOND)


@pytest.fixture
def covered(two_monitors, desktop, launch, workdir):
    """The program started full screen on two monitors, the pointer resting near the primary
    monitor's right edge; waits until the main window is on the primary monitor and the other monitor
    is black."""
    server = two_monitors
    server.paint_root(ROOT_COLOUR[0] << 16 | ROOT_COLOUR[1] << 8 | ROOT_COLOUR[2])
    server.move(1900, 500)
    player = launch(server, cwd=workdir)
    main = main_window(server, player)
    wait_for(lambda: server.bounds(main) == server.PRIMARY, 15, "the main window on the primary monitor")
    wait_for(lambda: covers(server, player, main) == [server.SECOND], 15, "a window over the second monitor")
    wait_for(lambda: black(server, server.SECOND), 15, "the second monitor in black")
    return server, player, main


@pytest.mark.parametrize("desktop", [None, "openbox"], indirect=True, ids=["bare", "openbox and a dock"])
def test_the_primary_shows_the_panel_and_the_other_monitor_is_black(covered, workdir):
    server, player, main = covered
    panel = wait_for(lambda: (server.children(main) or [None])[0], 20, "the movie panel")
    assert server.bounds(panel) == panel_in(*server.PRIMARY)
    check_picture_fills_exactly(server, panel_in(*server.PRIMARY))
    left, top, width, height = server.SECOND
    assert is_black(server.pixel(left + 10, top + height - 20))  # over the dock, if there is one
    assert server.pixel(left + 10, top + height + 10) == ROOT_COLOUR  # below it: no monitor there
    wait_for(lambda: server.d.get_input_focus().focus == main, 10, "the keyboard focus")
    server.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def key_over_the_cover(server, left):
    server.key("a")


def button_over_the_cover(server, left):
    server.button(1)


def long_move_over_the_cover(server, left):
    server.move(left + 580, 500)


ENDING_OVER_THE_COVER = {"a key": key_over_the_cover, "a button": button_over_the_cover,
                         "a move of 600 from where the pointer rested": long_move_over_the_cover}


@pytest.mark.parametrize("how", sorted(ENDING_OVER_THE_COVER))
def test_over_the_cover_the_pointer_is_hidden_a_short_move_is_short_and_input_ends_it(covered, workdir, how):
    server, player, main = covered
    left = server.SECOND[0]
    assert not player.ended_within(1.5)
    # 60 on the screen; in the cover's own coordinates it would be one of 1860.
    server.move(left + 40, 500)
    assert not player.ended_within(1.5), "a move of 60 onto the other monitor ended it"
    wait_for(lambda: pointer_invisible(server), 10, "an invisible pointer over the other monitor")
    ENDING_OVER_THE_COVER[how](server, left)
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def xrandr(server, *arguments):
    subprocess.run(["xrandr", "-display", server.name, *arguments], check=True, capture_output=True, timeout=30)


def test_the_covers_follow_a_monitor_switched_off_and_on(covered):
    server, player, main = covered
    left, top, width, height = server.SECOND
    xrandr(server, "--output", "DUMMY1", "--off")
    wait_for(lambda: covers(server, player, main) == [], 15, "the cover gone with its monitor")
    xrandr(server, "--output", "DUMMY1", "--mode", f"{width}x{height}", "--pos", f"{left}x{top}")
    wait_for(lambda: covers(server, player, main) == [server.SECOND], 15, "a cover over the monitor back")
    wait_for(lambda: black(server, server.SECOND), 15, "the monitor back in black")
    assert server.bounds(main) == server.PRIMARY
    assert player.running()


def started(server, launch, workdir):
    """The program started full screen, its main window on the primary monitor."""
    player = launch(server, cwd=workdir)
    main = main_window(server, player)
    wait_for(lambda: server.bounds(main) == server.PRIMARY, 15, "the main window on the primary monitor")
    return player, main


def shows_the_movie_and_ends_on_a_key(server, player, main, primary, workdir):
    panel = wait_for(lambda: (server.children(main) or [None])[0], 20, "the movie panel")
    wait_for(lambda: server.bounds(panel) == panel_in(*primary), 15, "the panel laid out on the primary monitor")
    check_picture_fills_exactly(server, panel_in(*primary))
    server.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


MIRROR = ["--output", "DUMMY1", "--same-as", "DUMMY0"]


@pytest.mark.parametrize("during_play", [False, True], ids=["before the start", "during play"])
def test_a_mirrored_monitor_gets_no_cover_and_the_panel_shows_the_movie(two_monitors, launch, workdir, during_play):
    server = two_monitors
    if not during_play:
        xrandr(server, *MIRROR)
    player, main = started(server, launch, workdir)
    if during_play:
        wait_for(lambda: covers(server, player, main) == [server.SECOND], 15, "a window over the second monitor")
        xrandr(server, *MIRROR)
        wait_for(lambda: covers(server, player, main) == [], 15, "the cover gone")
    shows_the_movie_and_ends_on_a_key(server, player, main, server.PRIMARY, workdir)
    assert covers(server, player, main) == []


def intersection(a, b):
    left, top = max(a[0], b[0]), max(a[1], b[1])
    right, bottom = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return max(0, right - left) * max(0, bottom - top)


# The second monitor moved (and both given other modes) so that it lies partly over the primary:
# the xrandr arguments, the primary's area and the second's.
OVERLAPS = {
    "out to the right": (["--output", "DUMMY1", "--pos", "1000x300"], (0, 0, 1920, 1080), (1000, 300, 1366, 768)),
    "out to the right and below": (["--output", "DUMMY0", "--mode", "1024x768", "--output", "DUMMY1", "--mode",
                                    "1024x768", "--pos", "800x300"], (0, 0, 1024, 768), (800, 300, 1024, 768)),
}


@pytest.mark.parametrize("overlap", sorted(OVERLAPS))
def test_an_overlapping_monitor_is_covered_only_where_it_shows_no_panel(two_monitors, launch, workdir, overlap):
    server = two_monitors
    arguments, primary, second = OVERLAPS[overlap]
    player, main = started(server, launch, workdir)
    wait_for(lambda: covers(server, player, main) == [server.SECOND], 15, "a window over the second monitor")
    xrandr(server, *arguments)
    outside = second[2] * second[3] - intersection(primary, second)

    def covered_outside():
        found = covers(server, player, main)
        return found if found and sum(w * h for _, _, w, h in found) == outside else None
    found = wait_for(covered_outside, 15, "covers over what of the second monitor lies outside the primary")
    for cover in found:
        assert intersection(cover, second) == cover[2] * cover[3], f"{cover} reaches beyond the second monitor"
        assert intersection(cover, primary) == 0, f"{cover} lies over the primary monitor"
        assert black(server, cover, step=(37, 29))
    shows_the_movie_and_ends_on_a_key(server, player, main, primary, workdir)


@pytest.fixture
def heads_at_one_place():
    """Xvfb with two screens joined by Xinerama, which puts each at 0,0, and no RandR: the program
    knows the heads from Xinerama."""
    server = XServer(1366, 768, options=["-screen", "1", "1366x768x24", "+xinerama", "-extension", "RANDR"])
    yield server
    server.close()


def test_two_heads_at_the_same_place_show_the_movie(heads_at_one_place, launch, workdir):
    server = heads_at_one_place
    player = launch(server, cwd=workdir)
    main = main_window(server, player)
    shows_the_movie_and_ends_on_a_key(server, player, main, (0, 0, 1366, 768), workdir)
    assert covers(server, player, main) == []


def pointer(server):
    here = server.root.query_pointer()
    return here.root_x, here.root_y


# Where the pointer rests at the start, and the change that makes the server move it to a monitor
# that remains: a laptop's second screen unplugged, the primary one switched off, a lower resolution.
MONITOR_CHANGES = {
    "the second switched off with the pointer on it": ((3000, 700), ["--output", "DUMMY1", "--off"]),
    "the primary switched off": ((1000, 500), ["--output", "DUMMY0", "--off"]),
    "the primary's resolution lowered": ((1000, 500), ["--output", "DUMMY0", "--mode", "1024x768"]),
}


@pytest.mark.parametrize("desktop", [None, "openbox"], indirect=True, ids=["bare", "openbox and a dock"])
@pytest.mark.parametrize("change", sorted(MONITOR_CHANGES))
def test_a_pointer_moved_by_the_server_for_a_change_of_the_monitors_is_not_the_users_move(two_monitors, desktop,
                                                                                          launch, workdir, change):
    server = two_monitors
    rest, arguments = MONITOR_CHANGES[change]
    server.move(*rest)
    player = launch(server, cwd=workdir)
    main = main_window(server, player)
    wait_for(lambda: covers(server, player, main) == [server.SECOND], 15, "a window over the second monitor")
    panel = wait_for(lambda: (server.children(main) or [None])[0], 20, "the movie panel")
    wait_for(lambda: movie_shows(server, server.bounds(panel)), 20, "the movie on the screen")
    xrandr(server, *arguments)
    wait_for(lambda: pointer(server) != rest, 10, "the server to move the pointer")
    assert not player.ended_within(2.0), f"ended when the server moved the pointer to {pointer(server)}"
    wait_for(lambda: movie_shows(server, server.bounds(panel)), 20, "the movie on the monitors left")
    picture_moves(server, server.bounds(panel))
    server.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def test_in_a_hosts_window_nothing_covers_the_other_monitor(two_monitors, launch, workdir, tmp_path):
    server = two_monitors
    host = HostWindow(server, 100, 60, 640, 400)
    player = launch(server, cwd=workdir, args=["--window-id", str(host.id)],
                    env={"XDG_RUNTIME_DIR": str(tmp_path)})
    wait_for(lambda: len(server.children(host.window)) == 1, 15, "the program in the host's window")
    main = server.children(host.window)[0]
    wait_for(lambda: server.children(main), 15, "the movie panel")
    assert not player.ended_within(1.0)
    assert covers(server, player, main) == []
    host.destroy()
    assert player.wait_exit(15) == 0


# --- one sound among copies in hosts' windows ------------------------------------------------

@pytest.mark.parametrize("copies, muted", [(2, ()), (3, ()), (2, (0,))],
                         ids=["two", "three", "two, the first with --mute"])
def test_copies_in_hosts_windows_play_one_sound_and_another_takes_it_over(xserver, launch, workdir, pulse, tmp_path,
                                                                          copies, muted):
    # The sound server is shared by the session: an earlier test's streams go once it notices their end.
    wait_for(lambda: sink_inputs(pulse) == [], 10, "no streams left from earlier tests")
    hosts, players = [], []
    for i in range(copies):
        host = HostWindow(xserver, 20 + 330 * i, 20, 320, 240)
        args = ["--window-id", str(host.id)] + (["--mute"] if i in muted else [])
        hosts.append(host)
        players.append(launch(xserver, cwd=workdir, pulse=pulse, args=args,
                              env={"XDG_RUNTIME_DIR": str(tmp_path)}))
    for host in hosts:
        picture_fills(xserver, host)
    # One stream, from a copy that may sound; the others send none, not even a muted one.
    (first,) = wait_for(lambda: heard(pulse) if len(heard(pulse) or []) == 1 else None, 20,
                        "exactly one stream on the sound server")
    assert first in [p.pid for i, p in enumerate(players) if i not in muted]
    assert pulse.record_rms(2.0) > 0.01, "no sound reached the sound server"
    assert heard(pulse) == [first]

    # The copy with the sound ends (its host's window closed): another takes the sound over.
    ending = next(i for i, p in enumerate(players) if p.pid == first)
    hosts[ending].destroy()
    assert players[ending].wait_exit(15) == 0
    if copies - len(muted) == 1:
        wait_for(lambda: sink_inputs(pulse) == [], 10, "no stream left")
        return
    (second,) = wait_for(lambda: heard(pulse) if len(heard(pulse) or []) == 1 and heard(pulse) != [first] else None,
                         5, "the sound taken over by another copy")
    assert second in [p.pid for p in players if p.running()]
    assert pulse.record_rms(2.0) > 0.01, "no sound after the sounding copy ended"
    assert heard(pulse) == [second]
    for host, player in zip(hosts, players):
        if player.running():
            host.destroy()
            assert player.wait_exit(15) == 0
    wait_for(lambda: sink_inputs(pulse) == [], 10, "the streams gone")
