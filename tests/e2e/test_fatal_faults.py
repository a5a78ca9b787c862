"""A fatal fault in any thread of the program ends it through its own way out."""
import os

import pytest

from harness import binary, movie_shows, wait_for, working_file


# A stack overflow leaves the thread no stack to run the fault's handler on: every thread has a
# stack of its own for it, the libraries' threads too, so the program still says why it ended and
# deletes its working file. (Under the sanitizers the fault is theirs to report.)
@pytest.mark.plain_build_only
def test_a_stack_overflow_in_a_librarys_thread_ends_it_with_the_fatal_fault_message(xserver, launch, workdir):
    trigger = os.path.join(workdir, "overflow-now")
    player = launch(xserver, cwd=workdir, env={"LD_PRELOAD": binary("thread_overflow.so"),
                                               "MOVIESAVER_OVERFLOW_TRIGGER": trigger})
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
    assert os.path.exists(working_file(workdir))
    open(trigger, "w").close()
    assert player.wait_exit(10) == 1, player.stderr()
    assert player.stderr() == "moviesaver-clip: ended by a fatal fault: invalid memory access\n"
    os.remove(trigger)
    assert os.listdir(workdir) == []
