"""X servers beyond the harness's one-screen Xvfb: a private X.Org server with two monitors."""
import os
import shutil
import subprocess
import tempfile

from Xlib import X

from harness import XServer
from virtual_display import start_server


# Two monitors side by side: Xvfb shows Wine only one, the X.Org server with its dummy video driver as
# many as its outputs.
XORG_CONF = """Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 64000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 3286 1080
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
"""


class TwoMonitorServer(XServer):
    """A private X.Org server with the dummy video driver and two monitors: 1920 x 1080 at (0, 0), the
    primary one, and 1366 x 768 at (1920, 0). It needs no console, but it must run as root."""

    PRIMARY = (0, 0, 1920, 1080)
    SECOND = (1920, 0, 1366, 768)

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="moviesaver-xorg-")
        self.proc = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        conf = os.path.join(self.dir, "xorg.conf")
        with open(conf, "w") as f:
            f.write(XORG_CONF)
        log = os.path.join(self.dir, "Xorg.log")
        self.proc, number = start_server(["Xorg", "-config", conf, "-noreset", "-nolisten", "tcp", "-logfile", log,
                                          "-novtswitch", "-sharevts"], "Xorg", 30)
        if self.proc is None:
            with open(log, errors="replace") as f:
                raise RuntimeError("Xorg with the dummy driver did not start: " + f.read()[-2000:])
        self.name = f":{number}"
        left, top, width, height = self.SECOND
        mode = f"{width}x{height}"
        for command in (["--fb", "3286x1080", "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0",
                         "--primary"],
                        ["--newmode", mode, "85.25", "1366", "1436", "1579", "1792", "768", "771", "774", "798"],
                        # Wine takes an output with a single mode for a broken driver, and then
                        # sees one monitor only.
                        ["--addmode", "DUMMY1", mode], ["--addmode", "DUMMY1", "1024x768"],
                        ["--output", "DUMMY1", "--mode", mode, "--pos", f"{left}x{top}"]):
            subprocess.run(["xrandr", "-display", self.name] + command, check=True, capture_output=True, timeout=30)
        # The driver connects an output at its first mode set, but the server reports the change only
        # at its next probe of the outputs; Wine reads the state without probing, and lists connected
        # outputs only.
        subprocess.run(["xrandr", "-display", self.name], check=True, capture_output=True, timeout=30)
        self.width, self.height = 3286, 1080
        self.d = self.connect()
        self.root = self.d.screen().root
        self.d.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)
        self.d.sync()

    def paint_root(self, pixel):
        self.root.change_attributes(background_pixel=pixel)
        self.root.clear_area()
        self.d.sync()

    def close(self):
        if self.proc is not None:
            super().close()
        shutil.rmtree(self.dir, ignore_errors=True)
