"""Only one copy plays: a second one brings the first back and ends."""
import filecmp
import os
import shutil
import tempfile
import time

import pytest

from harness import CLIP, binary, movie_shows, wait_for, working_file


@pytest.fixture
def first(xserver, launch, workdir):
    player = launch(xserver, cwd=workdir)
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the first copy's movie")
    return player


def file_identity(path):
    info = os.stat(path)
    return info.st_ino, info.st_size, info.st_mtime_ns


def test_later_copies_bring_the_first_back_and_end(xserver, launch, workdir, first):
    from Xlib import X
    path = working_file(workdir)
    before = file_identity(path)
    main = first.main_window()
    for _ in range(2):  # the second copy put the title back, so the third finds the first too
        main.unmap()  # as if minimised
        xserver.d.sync()
        wait_for(lambda: main.get_attributes().map_state == X.IsUnmapped, 10, "the first copy hidden")
        later = launch(xserver, cwd=workdir)
        assert later.wait_exit(10) == 0
        assert later.stderr() == ""
        wait_for(lambda: main.get_attributes().map_state == X.IsViewable, 10, "the first copy back on the screen")
    assert first.running()
    assert file_identity(path) == before
    assert filecmp.cmp(path, CLIP, shallow=False)
    assert xserver.windows_named("Form1", pid=first.pid, mapped=True)


def test_a_copy_under_another_name_runs_beside_the_first(xserver, launch, workdir, first):
    other_dir = tempfile.mkdtemp(prefix="moviesaver-other-")
    try:
        renamed = os.path.join(other_dir, "othersaver")
        shutil.copy(binary("moviesaver-clip"), renamed)
        second = launch(xserver, exe=renamed, cwd=other_dir)
        wait_for(lambda: os.path.exists(working_file(other_dir)), 20, "the renamed copy's movie")
        assert second.running() and first.running()
    finally:
        shutil.rmtree(other_dir, ignore_errors=True)


def test_a_foreign_window_with_the_title_in_other_letters_counts_as_a_copy(xserver, launch, workdir):
    from Xlib import X
    foreign = xserver.root.create_window(10, 10, 200, 100, 0, xserver.d.screen().root_depth, X.InputOutput,
                                         X.CopyFromParent)
    foreign.set_wm_name("MovieSaver-CLIP")
    xserver.d.sync()
    assert foreign.get_attributes().map_state == X.IsUnmapped
    player = launch(xserver, cwd=workdir)
    assert player.wait_exit(10) == 0
    assert foreign.get_attributes().map_state == X.IsViewable
    assert os.listdir(workdir) == []


@pytest.mark.parametrize("name", ["form1", "FORM1"])
def test_a_copy_named_like_its_own_main_window_still_plays(xserver, launch, name):
    # The main window's caption is "Form1": the search must not take it for another copy.
    run_dir = tempfile.mkdtemp(prefix="moviesaver-named-")
    try:
        exe = os.path.join(run_dir, name)
        shutil.copy(binary("moviesaver-clip"), exe)
        player = launch(xserver, exe=exe, cwd=run_dir)
        bounds = player.panel_bounds()
        wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
        assert player.running()
        wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 10, "the keyboard focus")
        xserver.key("space")
        assert player.wait_exit(10) == 0
        assert sorted(os.listdir(run_dir)) == [name]
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


@pytest.mark.parametrize("name", [".scr", ".hidden"])
def test_a_copy_whose_name_starts_with_a_dot_plays_and_finds_no_nameless_window(xserver, launch, name):
    # The name leaves no title before its dot: a window without a name (another program's, hidden) is
    # not another copy, and stays as it was.
    nameless = xserver.root.create_window(0, 0, 100, 100, 0, xserver.d.screen().root_depth)
    xserver.d.sync()
    run_dir = tempfile.mkdtemp(prefix="moviesaver-named-")
    try:
        exe = os.path.join(run_dir, name)
        shutil.copy(binary("moviesaver-clip"), exe)
        player = launch(xserver, exe=exe, cwd=run_dir)
        bounds = player.panel_bounds()
        wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
        from Xlib import X
        assert nameless.get_attributes().map_state == X.IsUnmapped
        wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 10, "the keyboard focus")
        xserver.key("space")
        assert player.wait_exit(10) == 0
        assert sorted(os.listdir(run_dir)) == [name]
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def playing_copies(xserver, players):
    return [p for p in players if p.running() and xserver.windows_named("Form1", pid=p.pid, mapped=True)]


def exactly_one_plays(xserver, players, workdir):
    """Of copies started together one plays on; every other ends with 0 without touching its file."""
    wait_for(lambda: sum(not p.running() for p in players) >= len(players) - 1, 30, "all copies but one to end")
    survivors = [p for p in players if p.running()]
    assert len(survivors) == 1
    assert all(p.wait_exit(0) == 0 for p in players if p is not survivors[0])
    survivor = survivors[0]
    main = survivor.main_window()
    bounds = survivor.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the surviving copy's movie")
    assert playing_copies(xserver, players) == [survivor]
    assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
    xserver.send_delete(main)
    assert survivor.wait_exit() == 0
    assert os.listdir(workdir) == []


@pytest.mark.parametrize("gap_ms", [0, 20, 50, 100, 200])
def test_of_two_copies_started_together_exactly_one_plays(xserver, launch, workdir, gap_ms):
    for _ in range(10):
        first = launch(xserver, cwd=workdir)
        time.sleep(gap_ms / 1000)  # the gap between the two starts is what the case is about
        second = launch(xserver, cwd=workdir)
        exactly_one_plays(xserver, [first, second], workdir)


def test_of_ten_copies_started_at_once_exactly_one_plays(xserver, launch, workdir):
    for _ in range(3):
        exactly_one_plays(xserver, [launch(xserver, cwd=workdir) for _ in range(10)], workdir)
