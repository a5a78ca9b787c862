"""A saver host's window, as XScreenSaver or a preview dialog gives one, what the program shows in it, and the
streams the copies in hosts' windows send to the sound server."""
import re
import subprocess

from Xlib import X

from harness import check_picture_fills_exactly, is_black, movie_shows, panel_in, wait_for


class HostWindow:
    """A window of the test's own, as a saver host or a preview dialog gives one."""

    def __init__(self, xserver, left, top, width, height):
        self.x = xserver
        screen = xserver.d.screen()
        # White, so that a part the program does not cover shows.
        self.window = xserver.root.create_window(left, top, width, height, 0, screen.root_depth, X.InputOutput,
                                                 X.CopyFromParent, background_pixel=screen.white_pixel,
                                                 override_redirect=True)
        self.window.map()
        xserver.d.sync()
        self.id = self.window.id

    def bounds(self):
        return self.x.bounds(self.window)

    def resize(self, width, height):
        self.window.configure(width=width, height=height)
        self.x.d.sync()

    def destroy(self):
        self.window.destroy()
        self.x.d.sync()


def player_form(xserver, host):
    """The program's window inside the host's, once it is on the screen."""
    def shown():
        children = xserver.children(host.window)
        return children[0] if children and children[0].get_attributes().map_state == X.IsViewable else None
    return wait_for(shown, 20, "the program's window in the host's")


def picture_fills(xserver, host):
    # The host's window is white: the program's window covers it all in black first.
    player_form(xserver, host)
    left, top, width, height = host.bounds()
    ring = [(left + 1, top + 1), (left + width - 2, top + height - 2), (left + width // 2, top + 2),
            (left + 2, top + height // 2)]
    wait_for(lambda: all(is_black(xserver.pixel(x, y)) for x, y in ring), 10, "the host's window covered in black")
    bounds = panel_in(*host.bounds())
    wait_for(lambda: movie_shows(xserver, bounds), 20, f"the movie in the panel {bounds}")
    check_picture_fills_exactly(xserver, bounds)
    return bounds


def sink_inputs(pulse):
    """(pid, muted) of each stream playing into the sound server."""
    listing = subprocess.run(["pactl", f"--server={pulse.server}", "list", "sink-inputs"], check=True,
                             capture_output=True, text=True, timeout=30).stdout
    streams = []
    for block in listing.split("Sink Input #")[1:]:
        pid = re.search(r'application\.process\.id = "(\d+)"', block)
        muted = re.search(r"^\s*Mute: (yes|no)", block, re.M)
        streams.append((int(pid.group(1)) if pid else None, muted.group(1) == "yes"))
    return sorted(streams)


def heard(pulse):
    """The pids whose streams reach the sound server, when each of them is heard (none muted)."""
    streams = sink_inputs(pulse)
    return [pid for pid, _ in streams] if not any(muted for _, muted in streams) else None
