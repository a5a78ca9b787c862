"""The Windows build under Wine: which input ends it (keys, buttons, moves of more than 500 pixels),
over the black margin and over the picture, and which does not."""
import os

import pytest

from harness import PANELS, playing, wait_for
from wine import MARGIN_START

pytestmark = pytest.mark.windows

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
