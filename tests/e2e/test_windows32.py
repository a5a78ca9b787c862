"""The shipped program, the 32-bit build, under 32-bit Wine (under QEMU's user-mode emulator where the
kernel refuses 32-bit programs). What may differ from the 64-bit build that the other test_windows_*.py
files run: the program's own code for another processor, and the 32-bit media device, decoders, sound
and display drivers it plays through. The checks are few and combined, as each start is slow under emulation."""
import filecmp
import os
import shutil

import pytest

from harness import MOVIE, PictureRestartWatch, movie_shows, picture_moves, playing, wait_for, working_file
from wine import (MARGIN_START, WIN32_BUILD, damaged_stream_shows_the_devices_error_text, file_identity,
                  playing_full_screen, windows_binary)

pytestmark = pytest.mark.windows


def test_it_fills_the_panel_sounds_starts_the_clip_again_and_a_key_ends_it(xserver, wine32, workdir, pulse):
    player, bounds = playing_full_screen(wine32, xserver, workdir, pulse)
    assert pulse.record_rms(2.0) > 0.01, "no sound reached the sound server"
    # The three-second clip starts again at its end, and again.
    PictureRestartWatch(xserver, bounds).wait(2, 30)
    picture_moves(xserver, bounds)
    assert player.running()
    xserver.key("a")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == []


def test_the_shipped_program_brings_its_first_copy_back_and_a_move_of_501_ends_it(
        xserver, wine32, wine32_prefix, workdir):
    exe = os.path.join(workdir, "moviesaver.exe")
    shutil.copy(windows_binary("moviesaver", WIN32_BUILD), exe)
    xserver.move(*MARGIN_START)
    first, bounds = playing(wine32, xserver, workdir, exe=exe)
    assert filecmp.cmp(working_file(workdir), MOVIE, shallow=False)
    before = file_identity(working_file(workdir))
    main = first.main_window()
    screen = (0, 0, xserver.width, xserver.height)

    # Minimised as the user would, then a second copy starts: it restores the first and ends with 0.
    code, _ = wine32_prefix.run(xserver, windows_binary("win32_launch", WIN32_BUILD), "minimise", "Form1")
    assert code == 0
    wait_for(lambda: xserver.bounds(main) != screen, 10, "the first copy minimised")
    second = wine32(xserver, cwd=workdir, exe=exe)
    assert second.wait_exit(30) == 0
    wait_for(lambda: xserver.bounds(main) == screen, 10, "the first copy back over the whole screen")
    assert first.running()
    assert file_identity(working_file(workdir)) == before
    wait_for(lambda: movie_shows(xserver, bounds), 10, "the first copy's movie")
    picture_moves(xserver, bounds)

    # Measured from where the pointer rested when it started: 500 pixels leave it playing, 501 end it.
    xserver.move(MARGIN_START[0], MARGIN_START[1] + 500)
    assert not first.ended_within(1.5)
    xserver.move(MARGIN_START[0] + 501, MARGIN_START[1])
    assert first.wait_exit(15) == 0
    assert os.listdir(workdir) == ["moviesaver.exe"]


def test_a_damaged_stream_shows_the_devices_error_text(xserver, wine32, workdir):
    damaged_stream_shows_the_devices_error_text(xserver, wine32, workdir)
