"""The first pass's sound in step with its picture: a movie whose picture flashes white at the very moment
its sound clicks, played on a private sound server, the flashes timed on the screen and the clicks in
what reaches the null sink, both on the same clock. A sound server whose sink already runs (something is
recording it) and a fresh one, whose null sink has only just started and is slow to play a first stream
(the way a desktop's suspended sink is)."""
import os
import subprocess

import pytest

from harness import BUILD, REPO, PulseServer, wait_for
from sync_watch import FLASHES, FlashWatch, TimedRecording, make_flash_movie, offsets

# The goal is 40 ms; the bound leaves room for the watcher's looks and the server's scheduling, and
# still catches a sound that runs a few tenths of a second behind.
BOUND = 0.1


@pytest.fixture(scope="module")
def flash_program(tmp_path_factory):
    """A program carrying the flash movie."""
    folder = tmp_path_factory.mktemp("moviesaver-flash")
    movie = os.path.join(folder, "flash.mpg")
    make_flash_movie(movie)
    program = os.path.join(folder, "moviesaver-flash")
    subprocess.run(["python3", os.path.join(REPO, "maker", "fill_program.py"),
                    os.path.join(BUILD, "moviesaver-template"), movie, program], check=True, capture_output=True,
                   timeout=60)
    return program


@pytest.fixture
def fresh_pulse():
    server = PulseServer()
    yield server
    server.close()


@pytest.mark.parametrize("sink", ["running", "just started"])
def test_the_first_pass_sound_is_in_step_with_its_picture(xserver, launch, workdir, fresh_pulse, flash_program,
                                                          sink):
    recording = TimedRecording(fresh_pulse)
    watch = None
    try:
        if sink == "running":
            wait_for(lambda: recording.pieces, 20, "the null sink to play")
        watch = FlashWatch(xserver.name, xserver.width, xserver.height)
        player = launch(xserver, exe=flash_program, cwd=workdir, pulse=fresh_pulse)
        wait_for(lambda: len(watch.flashes) >= len(FLASHES), 30, "the first pass's flashes on the screen")
        wait_for(lambda: len(recording.clicks()) >= len(FLASHES), 30, "the first pass's clicks at the null sink")
        assert player.running()
    finally:
        if watch:
            watch.close()
        recording.close()
    apart = offsets(watch.flashes, recording.clicks())
    print(f"sound - picture, ms: {apart}")
    assert all(abs(offset) <= BOUND * 1000 for offset in apart), \
        f"the sound ran {apart} ms from its picture (later when positive)"
