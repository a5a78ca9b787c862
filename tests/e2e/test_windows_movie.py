"""The Windows build under Wine on the test's own X server with a PulseAudio null sink: the window
covers the screen, the picture fills the panel with sound, the clip loops, the shipped program
writes the whole movie, and the window, panel and picture follow a change of the screen's size."""
import filecmp
import os
import shutil
import time

import pytest

from harness import (CLIP, MOVIE, PANELS, PictureRestartWatch, check_picture_fills_exactly, is_black, movie_shows,
                     panel_signature, picture_moves, playing, wait_for, working_file)
from wine import playing_full_screen, windows_binary

pytestmark = pytest.mark.windows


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


def test_minimised_it_pauses_and_restored_it_goes_on(xserver, wine, workdir, pulse):
    player, bounds = playing_full_screen(wine, xserver, workdir, pulse)
    assert pulse.record_rms(1.0) > 0.01, "no sound reached the sound server"
    screen = (0, 0, xserver.width, xserver.height)
    main = player.main_window()
    assert player.run_helper("win32_launch", "minimise", "Form1") == 0
    wait_for(lambda: xserver.bounds(main) != screen, 10, "the window minimised")
    wait_for(lambda: pulse.record_rms(0.3) < 0.001, 10, "the sound to stop")
    assert pulse.record_rms(2.0) < 0.001, "sound while the window is minimised"

    assert player.run_helper("win32_launch", "restore", "Form1") == 0
    wait_for(lambda: xserver.bounds(main) == screen, 10, "the window back over the whole screen")
    wait_for(lambda: pulse.record_rms(0.3) > 0.01, 10, "the sound back")
    picture_moves(xserver, bounds)
    assert player.running()


def main_thread_wakes(pid):
    """How often the program's main thread has gone to sleep to be woken (its timers wake it)."""
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))


# Under Wine a 10 ms timer alone wakes the main thread about 500 times a second.
UNSEEN_MAIN_WAKES = 200


def test_the_display_switched_off_pauses_it_and_on_it_goes_on(xserver, wine, workdir, pulse):
    """Wine 8 never tells a window of the display's power (RegisterPowerSettingNotification is a stub
    there), so the test sends the system's message."""
    player, bounds = playing_full_screen(wine, xserver, workdir, pulse)
    # Dimmed, the display still shows it.
    assert player.run_helper("win32_display_state", "dimmed", "Form1") == 0
    assert pulse.record_rms(1.0) > 0.01, "no sound with the display dimmed"
    picture_moves(xserver, bounds)

    assert player.run_helper("win32_display_state", "off", "Form1") == 0
    wait_for(lambda: pulse.record_rms(0.3) < 0.001, 10, "the sound to stop")
    still = panel_signature(xserver, bounds)
    before, start = main_thread_wakes(player.pid), time.monotonic()
    assert pulse.record_rms(2.0) < 0.001, "sound while the display is off"
    wakes = (main_thread_wakes(player.pid) - before) / (time.monotonic() - start)
    assert panel_signature(xserver, bounds) == still, "the picture moved while the display was off"
    # Its timers tick ten times a second at the most while nobody sees it.
    assert wakes < UNSEEN_MAIN_WAKES, f"the main thread woke {wakes:.0f} times a second while the display was off"

    assert player.run_helper("win32_display_state", "on", "Form1") == 0
    wait_for(lambda: pulse.record_rms(0.3) > 0.01, 10, "the sound back")
    picture_moves(xserver, bounds)
    assert player.running()
