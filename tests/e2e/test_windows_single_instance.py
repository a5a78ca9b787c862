"""The Windows build under Wine: a second copy brings the first back and ends; a copy started
minimised plays only once restored; of two copies started together exactly one plays."""
import filecmp
import os
import time

import pytest

from harness import CLIP, PANELS, movie_shows, picture_moves, playing, wait_for, working_file
from wine import file_identity, windows_binary, windows_path

pytestmark = pytest.mark.windows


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
