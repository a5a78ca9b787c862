"""The error dialog, on a small program of the class library whose show handler fails."""
import re

import pytest
from Xlib import XK, X
from Xlib.ext import xtest

from harness import WORKING_FILE, wait_for

TITLE = "dialog_probe"


def ticks(player):
    found = re.findall(r"ticks (\d+)", player.stdout())
    return int(found[-1]) if found else 0


def find_dialog(xserver):
    dialog_type = xserver.atom("_NET_WM_WINDOW_TYPE_DIALOG")
    for window in xserver.windows_named(TITLE, mapped=True):
        if dialog_type in (xserver.cardinal(window, "_NET_WM_WINDOW_TYPE") or []):
            return window
    return None


@pytest.mark.parametrize("message, shown", [("Probe failure", "Probe failure."),
                                            ("Already complete.", "Already complete.")])
def test_dialog_reports_the_failure_and_the_program_carries_on(xserver, launch, workdir, message, shown):
    player = launch(xserver, name=TITLE, cwd=workdir, args=[message])
    dialog = wait_for(lambda: find_dialog(xserver), 20, "the error dialog")
    assert xserver.text(dialog) == TITLE
    assert f"{TITLE}: {shown}\n" in player.stderr()

    # Modal, but the timer keeps ticking under it.
    before = wait_for(lambda: ticks(player), 10, "timer ticks")
    wait_for(lambda: ticks(player) >= before + 20, 10, "ticks while the dialog is up")

    # Escape dismisses it; the hook never saw that key, and the loop carries on.
    xserver.key("Escape")
    wait_for(lambda: find_dialog(xserver) is None, 10, "the dialog to go")
    after = ticks(player)
    wait_for(lambda: ticks(player) >= after + 20, 10, "ticks after the dialog")
    assert "message" not in player.stdout()

    # Now keys reach the program's own window and its hook again.
    probe_form = wait_for(lambda: (xserver.windows_named("Probe", mapped=True) or [None])[0], 10, "the probe form")
    probe_form.set_input_focus(0, 0)
    xserver.d.sync()
    xserver.key("a")
    assert player.wait_exit() == 0
    assert "message 0x0100" in player.stdout()


@pytest.mark.parametrize("dismiss", ["Return", "space", "click"])
def test_dialog_is_dismissed_by_enter_space_or_a_click(xserver, launch, workdir, dismiss):
    player = launch(xserver, name=TITLE, cwd=workdir)
    dialog = wait_for(lambda: find_dialog(xserver), 20, "the error dialog")
    if dismiss == "click":
        left, top, width, height = xserver.bounds(dialog)
        xserver.move(left + width // 2, top + height - 20)
        xserver.button(1)
    else:
        wait_for(lambda: xserver.d.get_input_focus().focus == dialog, 10, "the dialog to take the focus")
        xserver.key(dismiss)
    wait_for(lambda: find_dialog(xserver) is None, 10, "the dialog to go")
    assert player.running()
    assert "message" not in player.stdout()


def test_a_key_given_its_meaning_while_the_dialog_is_up_is_understood(xserver, launch, workdir):
    player = launch(xserver, name=TITLE, cwd=workdir)
    dialog = wait_for(lambda: find_dialog(xserver), 20, "the error dialog")
    wait_for(lambda: xserver.d.get_input_focus().focus == dialog, 10, "the dialog to take the focus")
    # A key that meant nothing becomes Escape: the program reads the changed keyboard map.
    first = xserver.d.display.info.min_keycode
    mapping = xserver.d.get_keyboard_mapping(first, xserver.d.display.info.max_keycode - first + 1)
    unused = next(first + i for i, row in enumerate(mapping) if not any(row))
    xserver.d.change_keyboard_mapping(unused, [(XK.XK_Escape,)])
    xserver.d.sync()
    xtest.fake_input(xserver.d, X.KeyPress, unused)
    xtest.fake_input(xserver.d, X.KeyRelease, unused)
    xserver.d.sync()
    wait_for(lambda: find_dialog(xserver) is None, 10, "the dialog to go")
    assert player.running()


LONG_WORDS = "The working file could not be written in the directory " + " ".join(
    f"folder{i}" for i in range(60))
LONG_WORD = "Cannot create file /" + "/".join(f"averylongfoldername{i}" for i in range(20)) + "/" + WORKING_FILE


def dark_rows(xserver, bounds):
    """Rows of the dialog's text column that hold text (dark pixels on the light face)."""
    left, top, width, height = bounds
    text_left = left + 64
    rows = xserver.grab(text_left, top, max(1, width - 64 - 8), height - 50)
    return [y for y, row in enumerate(rows) if any(max(rgb) < 100 for rgb in row)]


@pytest.mark.parametrize("xserver", [(1366, 768), (480, 360)], indirect=True, ids=lambda s: f"{s[0]}x{s[1]}")
@pytest.mark.parametrize("message", [LONG_WORDS, LONG_WORD], ids=["many words", "one long word"])
def test_a_long_message_wraps_within_the_screen(xserver, launch, workdir, message):
    player = launch(xserver, name=TITLE, cwd=workdir, args=[message])
    dialog = wait_for(lambda: find_dialog(xserver), 20, "the error dialog")
    left, top, width, height = xserver.bounds(dialog)
    assert left >= 0 and top >= 0
    assert left + width <= xserver.width and top + height <= xserver.height
    # Centred across, as a short message's dialog is.
    assert abs((left + width / 2) - xserver.width / 2) <= 1
    # Several lines of text, painted from the top of the text column to near its bottom. The lines
    # are drawn one after the other, so a look taken while painting goes on may see only the first.

    def painted():
        rows = dark_rows(xserver, (left, top, width, height))
        return rows and rows[-1] - rows[0] > 5 * 13
    wait_for(painted, 10, "the message painted over several lines")
    assert f"{TITLE}: {message}.\n" in player.stderr()
    xserver.key("Escape")
    wait_for(lambda: find_dialog(xserver) is None, 10, "the dialog to go")


def test_a_dialog_over_the_shown_form_gets_its_keys(xserver, launch, workdir):
    # The form is on the screen, holding the keyboard, when the dialog comes up.
    player = launch(xserver, name=TITLE, cwd=workdir, args=["Late failure", "later"])
    dialog = wait_for(lambda: find_dialog(xserver), 20, "the error dialog")
    assert xserver.windows_named("Probe", mapped=True)
    wait_for(lambda: xserver.d.get_input_focus().focus == dialog, 10, "the dialog to take the focus")
    xserver.key("Escape")
    wait_for(lambda: find_dialog(xserver) is None, 10, "the dialog to go")
    assert "message" not in player.stdout()
    assert player.running()
    xserver.key("a")
    assert player.wait_exit() == 0
    assert "message 0x0100" in player.stdout()
