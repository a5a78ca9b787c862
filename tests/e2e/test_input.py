"""User input ends the program; the pointer is hidden while it runs."""
import os

import pytest

from harness import wait_for, working_file

START = (300, 200)


@pytest.fixture
def running(xserver, launch, workdir):
    """A player started with the pointer resting at START, its window up and its movie written."""
    xserver.move(*START)
    player = launch(xserver, cwd=workdir)
    player.main_window()
    wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 10, "the keyboard focus")
    wait_for(lambda: os.path.exists(working_file(workdir)), 10, "the working file")
    return player


def press_alt_with_key(xserver):
    xserver.key("Alt_L", release=False)
    xserver.key("x")
    xserver.key("Alt_L", press=False)


@pytest.mark.parametrize("action", [
    lambda x: x.key("a"),
    press_alt_with_key,
    lambda x: x.key("Escape"),
    lambda x: x.button(1),
    lambda x: x.button(2),
    lambda x: x.button(3),
    lambda x: x.move(START[0] + 501, START[1]),
    lambda x: x.move(START[0], START[1] + 501),
], ids=["key", "alt+key", "escape", "left", "middle", "right", "501 across", "501 down"])
def test_user_input_ends_the_program_and_removes_the_working_file(xserver, running, workdir, action):
    action(xserver)
    assert running.wait_exit(10) == 0
    assert os.listdir(workdir) == []


def test_a_key_held_down_at_start_ends_it_when_released(xserver, launch, workdir):
    xserver.key("b", release=False)
    player = launch(xserver, cwd=workdir)
    wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 10, "the keyboard focus")
    assert player.running()
    xserver.key("b", press=False)
    assert player.wait_exit(10) == 0
    assert os.listdir(workdir) == []


def test_wheel_and_small_movements_do_not_end_it_but_a_large_one_does(xserver, running):
    for button in (4, 5, 6, 7):
        xserver.button(button)
    for dx, dy in [(500, 0), (0, 500), (500, 500), (-250, -200), (100, 499)]:
        xserver.move(START[0] + dx, START[1] + dy)
    assert not running.ended_within(1.0)
    xserver.move(START[0] + 501, START[1] + 501)
    assert running.wait_exit(10) == 0


def test_pointer_is_invisible_over_the_window(xserver, running):
    xserver.d.xfixes_query_version()
    for x, y in [START, (xserver.width // 2, xserver.height // 2), (5, 5)]:
        xserver.move(x, y)
        wait_for(lambda: all(p >> 24 == 0 for p in xserver.d.xfixes_get_cursor_image(xserver.root).cursor_image),
                 10, f"an invisible pointer at {x}, {y}")


class ForeignClient:
    """Another program on the same display, with a window of its own that can take the focus."""

    def __init__(self, xserver):
        from Xlib import X
        self.d = xserver.connect()
        screen = self.d.screen()
        self.window = screen.root.create_window(20, 20, 200, 100, 0, screen.root_depth, X.InputOutput,
                                                X.CopyFromParent, override_redirect=True,
                                                event_mask=X.FocusChangeMask | X.KeyPressMask)
        self.window.set_wm_name("foreign")
        self.window.map()
        self.d.sync()

    def take_focus(self):
        from Xlib import X
        self.window.raise_window()
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def has_focus(self):
        return self.d.get_input_focus().focus == self.window

    def grab_keyboard(self):
        from Xlib import X
        return self.window.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime)

    def release_keyboard(self):
        from Xlib import X
        self.d.ungrab_keyboard(X.CurrentTime)
        self.d.sync()

    def keyboard_taken(self):
        """True once another client has grabbed the keyboard away from this one's focused window."""
        from Xlib import X
        while self.d.pending_events():
            event = self.d.next_event()
            if event.type == X.FocusOut and event.mode == X.NotifyGrab:
                return True
        return False

    def close(self):
        self.d.close()


@pytest.fixture
def foreign(xserver):
    client = ForeignClient(xserver)
    yield client
    client.close()


def test_a_key_ends_it_after_another_window_took_the_focus(xserver, running, workdir, foreign):
    foreign.take_focus()
    wait_for(foreign.has_focus, 10, "the other window to have the focus")
    xserver.key("a")
    assert running.wait_exit(10) == 0
    assert os.listdir(workdir) == []


def test_the_keyboard_is_taken_once_another_client_lets_it_go(xserver, launch, workdir, foreign):
    from Xlib import X
    foreign.take_focus()
    assert foreign.grab_keyboard() == X.GrabSuccess
    player = launch(xserver, cwd=workdir)
    main = player.main_window()
    # The player has come forward (it tries the keyboard from then on); the other client takes the
    # focus back, and while it holds the keyboard its keys are its own; then it lets go.
    wait_for(lambda: xserver.d.get_input_focus().focus == main, 10, "the player to come forward")
    foreign.take_focus()
    foreign.keyboard_taken()
    foreign.release_keyboard()
    wait_for(foreign.keyboard_taken, 10, "the player to take the keyboard")
    assert player.running()
    xserver.key("a")
    assert player.wait_exit(10) == 0
    assert os.listdir(workdir) == []
