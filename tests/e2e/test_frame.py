"""The main window, its layout, and the ways the program is ended from outside."""
import os
import signal
import subprocess

import pytest

from harness import binary, is_black, openbox, panel_in, wait_for, working_file

SCREENS = [(1366, 768), (1920, 1080)]


@pytest.mark.parametrize("xserver", SCREENS, indirect=True, ids=lambda s: f"{s[0]}x{s[1]}")
def test_window_covers_the_screen_with_the_panel_in_its_middle(xserver, launch, workdir):
    player = launch(xserver, cwd=workdir)
    main = player.main_window()
    assert xserver.bounds(main) == (0, 0, xserver.width, xserver.height)
    # No decorations asked of a window manager, and the full-screen state.
    assert xserver.cardinal(main, "_MOTIF_WM_HINTS")[:3] == [2, 0, 0]
    assert xserver.cardinal(main, "_NET_WM_STATE") == [xserver.atom("_NET_WM_STATE_FULLSCREEN")]
    icon = xserver.cardinal(main, "_NET_WM_ICON")
    assert icon[:2] == [32, 32] and len(icon) == 2 + 32 * 32

    panel = player.panel()
    bounds = panel_in(0, 0, xserver.width, xserver.height)
    assert xserver.bounds(panel) == bounds

    # Everything outside the panel is black: a ring of samples through each margin.
    left, top, width, height = bounds
    samples = [(x, y) for x in range(0, xserver.width, 37) for y in (0, top // 2, top - 1,
                                                                     top + height, xserver.height - 1)]
    samples += [(x, y) for y in range(0, xserver.height, 29) for x in (0, left - 1, left + width,
                                                                       xserver.width - 1)]
    wait_for(lambda: all(is_black(xserver.pixel(x, y)) for x, y in samples), 10, "black margins")


@pytest.mark.parametrize("how", ["window manager close", "SIGTERM", "SIGINT", "SIGHUP"])
def test_ending_from_outside_cleans_up_and_exits_0(xserver, launch, workdir, how):
    player = launch(xserver, cwd=workdir)
    main = player.main_window()
    wait_for(lambda: os.path.exists(working_file(workdir)), 10, "the working file")
    if how == "window manager close":
        xserver.send_delete(main)
    else:
        player.proc.send_signal(getattr(signal, how))
    assert player.wait_exit() == 0
    assert os.listdir(workdir) == []


def test_closing_twice_is_harmless(xserver, launch, workdir):
    player = launch(xserver, cwd=workdir)
    main = player.main_window()
    xserver.send_delete(main)
    xserver.send_delete(main)
    player.proc.send_signal(signal.SIGTERM)
    assert player.wait_exit() == 0
    assert "error" not in player.stderr().lower()


def test_without_a_display_it_says_which_and_exits_1(workdir):
    result = subprocess.run([binary("moviesaver")], cwd=workdir, env={"PATH": "/usr/bin:/bin", "DISPLAY": ":4711"},
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 1
    assert result.stderr.splitlines() == ['moviesaver: cannot open display ":4711"']
    assert os.listdir(workdir) == []


def reparented_main_window(xserver, player):
    """The main window, also where a window manager has put it into a frame of its own."""
    def find():
        for top in xserver.top_levels():
            for window in [top] + xserver.children(top):
                if xserver.text(window) == "Form1" and xserver.cardinal(window, "_NET_WM_PID") == [player.pid]:
                    return window
        return None
    return wait_for(find, 20, "the main window")


@pytest.fixture
def window_manager(request, xserver):
    """None, or openbox (a reparenting window manager that keeps full-screen windows full screen)."""
    if request.param is None:
        yield None
        return
    with openbox(xserver) as manager:
        yield manager


@pytest.mark.parametrize("window_manager", [None, "openbox"], indirect=True, ids=["no window manager", "openbox"])
def test_the_window_panel_and_picture_follow_a_change_of_the_screens_size(xserver, window_manager, launch, workdir):
    from harness import check_picture_fills_exactly, movie_shows
    player = launch(xserver, cwd=workdir)
    main = reparented_main_window(xserver, player)
    wait_for(lambda: xserver.bounds(main) == (0, 0, xserver.width, xserver.height), 10, "the window over the screen")
    panel = wait_for(lambda: (xserver.children(main) or [None])[0], 10, "the movie panel")
    for size in [(1024, 768), (800, 600), (1366, 768)]:
        xserver.resize(*size)
        wait_for(lambda: xserver.bounds(main) == (0, 0) + size, 10, f"the window over the {size} screen")
        bounds = panel_in(0, 0, *size)
        wait_for(lambda: xserver.bounds(panel) == bounds, 10, f"the panel laid out for {size}")
        wait_for(lambda: movie_shows(xserver, bounds), 10, "the movie in the panel")
        check_picture_fills_exactly(xserver, bounds)
    assert player.running()
    xserver.key("a")
    assert player.wait_exit() == 0
    assert os.listdir(workdir) == []
