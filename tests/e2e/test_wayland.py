"""The program native on Wayland, without an X server: an overlay over one output of headless sway
with the other output covered, the input rule, one copy; and a fullscreen window on headless weston,
which has no layer shell."""
import os
import shutil
import signal
import tempfile

import pytest

from compositors import Sway, SwayOnX, Weston, all_black, black_outside, fills_exactly, is_black, shows_movie
from harness import WORKING_FILE, PulseServer, RestartWatch, XServer, panel_in, wait_for

pytestmark = pytest.mark.skipif(shutil.which("sway") is None or shutil.which("grim") is None,
                                reason="sway and grim are not installed (scripts/deps.sh test installs them)")

BTN_LEFT, BTN_RIGHT, BTN_MIDDLE = 272, 273, 274


@pytest.fixture
def sway():
    compositor = Sway()
    yield compositor
    compositor.close()


def scaled(bounds, scale):
    return tuple(v * scale for v in bounds)


def panel_pixels(sway, output):
    """Where the panel is in an output's own pixels: the rule in its logical size, at its scale."""
    _, _, width, height = sway.logical(output)
    return scaled(panel_in(0, 0, width, height), sway.OUTPUTS[output][2])


def playing_on(sway, output, proc):
    """The movie in the middle three quarters of the output, every other output black."""
    assert proc.poll() is None, proc.stderr.read().decode(errors="replace")
    shot = sway.screenshot(output)
    bounds = panel_pixels(sway, output)
    if not (shows_movie(shot, bounds) and black_outside(shot, bounds)):
        return False
    return all(all_black(sway.screenshot(other)) for other in sway.OUTPUTS if other != output)


def start_on(sway, output, **kwargs):
    """The program started while the output has the focus, so the compositor puts it there."""
    sway.swaymsg("focus", "output", output)
    proc = sway.program(**kwargs)
    wait_for(lambda: os.path.exists(os.path.join(proc.workdir, WORKING_FILE)), 20, "the working file")
    wait_for(lambda: playing_on(sway, output, proc), 20, f"the movie on {output} and the other output black")
    return proc


def ended_within(proc, seconds):
    try:
        proc.wait(seconds)
        return True
    except Exception:
        return False


@pytest.mark.parametrize("output", ["HEADLESS-1", "HEADLESS-2"])
def test_it_plays_on_the_focused_output_and_the_other_is_black(sway, output):
    proc = start_on(sway, output)
    # The picture exactly over the panel, in the output's own pixels at its scale.
    assert fills_exactly(sway.screenshot(output), panel_pixels(sway, output))
    sway.key("space")
    assert proc.wait(10) == 0
    assert os.listdir(proc.workdir) == []


@pytest.fixture
def pulse_for_user():
    """A null-sink sound server whose socket the compositor's user can reach."""
    server = PulseServer()
    os.chmod(server.dir, 0o755)
    yield server
    server.close()


def test_it_sounds_and_starts_again_each_time_it_ends(sway, pulse_for_user):
    proc = start_on(sway, "HEADLESS-1", env={"PULSE_SERVER": pulse_for_user.server})
    assert pulse_for_user.record_rms(2.0) > 0.01, "no sound reached the sound server"
    RestartWatch(proc.pid).wait(2, 30)
    bounds = panel_pixels(sway, "HEADLESS-1")
    before = sway.screenshot("HEADLESS-1").crop_signature(bounds)
    wait_for(lambda: sway.screenshot("HEADLESS-1").crop_signature(bounds) != before, 5, "the picture still moving")
    assert pulse_for_user.record_rms(1.0) > 0.01, "no sound after the restarts"
    assert proc.poll() is None


@pytest.fixture
def with_pointer(sway):
    """The program on HEADLESS-1 with a pointer that rests at the output's middle before it starts."""
    pointer = sway.pointer()
    x, y, width, height = sway.logical("HEADLESS-1")
    pointer.to(x + width // 2, y + height // 2, *sway.layout_size())
    proc = start_on(sway, "HEADLESS-1")
    return proc, pointer


@pytest.mark.parametrize("move", [(700, 0), (0, -501), (-501, 0)], ids=["700 across", "501 up", "501 left"])
def test_small_moves_and_the_wheel_keep_it_and_a_large_move_ends_it(sway, with_pointer, move):
    proc, pointer = with_pointer
    for dx, dy in [(100, 0), (-100, 100), (0, -100), (500, 0), (-500, 0)]:
        pointer.move(dx, dy)
    pointer.wheel(1)
    pointer.wheel(-1)
    assert not ended_within(proc, 1.0)
    pointer.move(*move)
    assert proc.wait(10) == 0
    assert os.listdir(proc.workdir) == []


def test_a_move_onto_the_covered_output_counts_by_its_length_in_the_layout(sway):
    # From near the right edge of HEADLESS-1 onto HEADLESS-2, which its cover holds: 200 pixels
    # there keep it, 600 end it.
    pointer = sway.pointer()
    pointer.to(1800, 100, *sway.layout_size())
    proc = start_on(sway, "HEADLESS-1")
    pointer.move(1, 0)
    pointer.move(199, 0)
    assert not ended_within(proc, 1.0)
    pointer.move(400, 0)
    assert proc.wait(10) == 0


@pytest.mark.parametrize("button", [BTN_LEFT, BTN_RIGHT, BTN_MIDDLE], ids=["left", "right", "middle"])
def test_a_button_ends_it(sway, with_pointer, button):
    proc, pointer = with_pointer
    pointer.button(button)
    assert proc.wait(10) == 0
    assert os.listdir(proc.workdir) == []


@pytest.mark.parametrize("keys", [["-k", "a"], ["-k", "Escape"], ["-k", "Alt_L"],
                                  ["-M", "alt", "-k", "x", "-m", "alt"]], ids=["a", "escape", "alt", "alt+x"])
def test_a_key_ends_it_with_0_and_the_working_file_gone(sway, keys):
    proc = start_on(sway, "HEADLESS-1")
    sway.type(*keys)
    assert proc.wait(10) == 0
    assert os.listdir(proc.workdir) == []


def test_a_second_copy_ends_with_0_and_the_first_plays_on(sway):
    first = start_on(sway, "HEADLESS-1")
    second = sway.program()
    assert second.wait(20) == 0
    assert not os.path.exists(os.path.join(second.workdir, WORKING_FILE))
    assert not ended_within(first, 1.0)
    wait_for(lambda: playing_on(sway, "HEADLESS-1", first), 10, "the first copy still playing")


def test_the_pointer_is_hidden_over_it(sway):
    pointer = sway.pointer()
    pointer.to(100, 100, *sway.layout_size())

    def pointer_pixels():
        shot = sway.screenshot("HEADLESS-1", cursor=True)
        return sum(not is_black(shot.pixel(x, y)) for y in range(95, 135) for x in range(95, 135))

    # The compositor's pointer is seen there before the program starts, over its grey desktop.
    background = sway.screenshot("HEADLESS-1").pixel(110, 110)
    shot = sway.screenshot("HEADLESS-1", cursor=True)
    assert any(shot.pixel(x, y) != background for y in range(95, 135) for x in range(95, 135))
    proc = start_on(sway, "HEADLESS-1")
    wait_for(lambda: pointer_pixels() == 0, 10, "the pointer hidden over the black margin")
    pointer.move(10, 10)
    assert pointer_pixels() == 0
    assert proc.poll() is None


@pytest.mark.parametrize("mode", ["1280x720", "1024x768"])
def test_the_panel_follows_its_output_resized_while_it_plays(sway, mode):
    proc = start_on(sway, "HEADLESS-1")
    sway.swaymsg("output", "HEADLESS-1", "mode", mode)
    width, height = map(int, mode.split("x"))
    bounds = panel_in(0, 0, width, height)

    def laid_out_again():
        shot = sway.screenshot("HEADLESS-1")
        return (shot.width, shot.height) == (width, height) and fills_exactly(shot, bounds)
    wait_for(laid_out_again, 10, f"the panel laid out for {mode}")
    assert proc.poll() is None


@pytest.mark.parametrize("scaling", ["program", "server"])
def test_the_picture_follows_its_output_rescaled_while_it_plays_whoever_scales(sway, scaling):
    # The compositor stretches the movie-sized picture, or the program scales it when told to.
    proc = start_on(sway, "HEADLESS-1", env={"MOVIESAVER_SCALING": scaling})
    sway.swaymsg("output", "HEADLESS-1", "scale", "2")
    bounds = scaled(panel_in(0, 0, 1920 // 2, 1080 // 2), 2)

    def rescaled():
        return fills_exactly(sway.screenshot("HEADLESS-1"), bounds)
    wait_for(rescaled, 10, "the picture exactly over the panel laid out at scale 2")
    before = sway.screenshot("HEADLESS-1").crop_signature(bounds)
    wait_for(lambda: sway.screenshot("HEADLESS-1").crop_signature(bounds) != before, 10, "the picture moving",
             interval=0.2)
    assert proc.poll() is None


def test_an_output_added_while_it_plays_is_covered(sway):
    proc = start_on(sway, "HEADLESS-1")
    sway.swaymsg("create_output")
    wait_for(lambda: all_black(sway.screenshot("HEADLESS-3")), 10, "the new output covered in black")
    assert playing_on(sway, "HEADLESS-1", proc)


@pytest.fixture
def sway_on_x():
    xserver = XServer(2048, 768)
    try:
        compositor = SwayOnX(xserver)
        yield compositor
        compositor.close()
    finally:
        xserver.close()


@pytest.mark.parametrize("gone", ["X11-2", "X11-1"], ids=["its own output", "the covered output"])
def test_an_output_taken_away_while_it_plays_leaves_it_playing_on_the_one_left(sway_on_x, gone):
    proc = start_on(sway_on_x, "X11-2")
    sway_on_x.unplug(gone)
    (left,) = sway_on_x.OUTPUTS
    bounds = panel_pixels(sway_on_x, left)
    wait_for(lambda: playing_on(sway_on_x, left, proc), 20, f"the movie on {left}, the output left")
    before = sway_on_x.screenshot(left).crop_signature(bounds)
    wait_for(lambda: sway_on_x.screenshot(left).crop_signature(bounds) != before, 10, "the picture moving",
             interval=0.2)
    sway_on_x.key("space")
    assert proc.wait(10) == 0, proc.stderr.read().decode(errors="replace")
    assert not os.path.exists(os.path.join(proc.workdir, WORKING_FILE))


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=["TERM", "INT", "HUP"])
def test_an_ending_signal_closes_it_and_removes_the_working_file(sway, sig):
    proc = start_on(sway, "HEADLESS-1")
    os.kill(proc.pid, sig)
    assert proc.wait(10) == 0
    assert os.listdir(proc.workdir) == []


def test_the_compositor_ending_ends_it_after_the_same_clean_up(sway):
    proc = start_on(sway, "HEADLESS-1")
    os.killpg(sway.proc.pid, signal.SIGKILL)
    sway.proc.wait()
    assert proc.wait(10) == 1
    assert "lost the connection to the Wayland compositor" in proc.stderr.read().decode(errors="replace")
    assert os.listdir(proc.workdir) == []


@pytest.mark.parametrize("env, says", [
    ({"MOVIESAVER_PLATFORM": "x11"}, "moviesaver-clip: cannot open a display: DISPLAY is not set\n"),
    ({"WAYLAND_DISPLAY": "wayland-none"},
     'moviesaver-clip: cannot reach the Wayland compositor "wayland-none", and DISPLAY is not set\n'),
], ids=["x11 asked for", "no compositor there"])
def test_without_a_display_it_says_which_and_ends_with_1(sway, env, says):
    proc = sway.program(env=env)
    assert proc.wait(20) == 1
    assert proc.stderr.read().decode(errors="replace") == says


@pytest.mark.parametrize("dismiss", ["Return", "space", "Escape", "click"])
def test_the_unwritable_folders_dialog_is_seen_dismissed_and_it_carries_on(sway, dismiss):
    pointer = sway.pointer()
    workdir = tempfile.mkdtemp(prefix="unwritable-", dir=sway.dir)
    os.chmod(workdir, 0o555)
    sway.swaymsg("focus", "output", "HEADLESS-1")
    proc = sway.program(workdir=workdir)
    name, app_id, rect = wait_for(lambda: next(iter(sway.windows()), None), 20, "the error dialog")
    assert (name, app_id) == ("moviesaver-clip", "moviesaver")
    # Above the black form: its face, and the red of its icon.

    def dialog_seen():
        shot = sway.screenshot("HEADLESS-1")
        return (shot.pixel(rect["x"] + rect["width"] // 2, rect["y"] + 4) == (0xF0, 0xF0, 0xF0)
                and shot.pixel(rect["x"] + 16 + 3, rect["y"] + 16 + 16) == (0xD0, 0x20, 0x20))
    wait_for(dialog_seen, 10, "the dialog on the screen")
    assert "Cannot create file" in proc.stderr.read1().decode(errors="replace")
    if dismiss == "click":
        pointer.to(rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] - 20, *sway.layout_size())
        pointer.button(BTN_LEFT)
    else:
        sway.key(dismiss)
    wait_for(lambda: not sway.windows(), 10, "the dialog to go")
    assert not ended_within(proc, 0.5)
    sway.key("a")
    assert proc.wait(10) == 0


@pytest.fixture
def weston():
    if shutil.which("weston") is None or shutil.which("weston-screenshooter") is None:
        pytest.fail("weston is not installed (scripts/deps.sh test installs it)")
    compositor = Weston(800, 600)
    yield compositor
    compositor.close()


def test_without_layer_shell_it_is_a_fullscreen_window_with_the_panel_an_eighth_in(weston):
    proc = weston.program()
    bounds = panel_in(0, 0, weston.width, weston.height)

    def playing():
        assert proc.poll() is None, proc.stderr.read().decode(errors="replace")
        shot = weston.screenshot()
        return shows_movie(shot, bounds) and black_outside(shot, bounds)

    wait_for(playing, 30, "the movie in the middle three quarters of weston's output", interval=0.5)
    before = weston.screenshot().crop_signature(bounds)
    wait_for(lambda: weston.screenshot().crop_signature(bounds) != before, 10, "the picture moving", interval=0.2)
    os.kill(proc.pid, signal.SIGTERM)
    assert proc.wait(10) == 0
    assert os.listdir(proc.workdir) == []
