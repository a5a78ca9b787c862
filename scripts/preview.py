#!/usr/bin/python3
"""Plays the program on a private virtual display, for a machine without one.

Starts Xvfb at 1280 x 720 (and a PulseAudio null sink when PulseAudio is installed), runs the
program there in a private working folder, saves screenshots, measures the sound reaching the sink,
ends the program with a key press as a user would, and reports what it saw. Exits 0 when the
window, the panel, the picture, the sound, the exit code and the removal of the working file are
all as they should be; otherwise 1, with the reason.
"""
import argparse
import math
import os
import shutil
import sys
import tempfile
import threading
import time

from virtual_display import Image, Player, PulseServer, XServer, movie_shows, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

WIDTH, HEIGHT = 1280, 720
WORKING_FILE = "tovan.mpg"


class Failed(Exception):
    pass


def expected_panel(width, height):
    """The middle three quarters of the screen: an eighth in, three quarters wide and high, each
    truncated as the program does."""
    return (int(width / 8), int(height / 8), int(width / 4 * 3), int(height / 4 * 3))


def margins(shot, panel):
    """The screen outside the panel, as up to four images."""
    left, top, width, height = panel
    areas = [(0, 0, shot.width, top), (0, top + height, shot.width, shot.height - top - height),
             (0, top, left, height), (left + width, top, shot.width - left - width, height)]
    return [shot.crop(*area) for area in areas if area[2] > 0 and area[3] > 0]


def wait_seconds(player, seconds):
    """Lets the program play on for a while, failing at once if it ends."""
    until = time.monotonic() + seconds
    wait_for(lambda: time.monotonic() >= until or not player.running(), seconds + 5, "the program to play on")
    if not player.running():
        raise Failed(f"the program ended by itself with exit code {player.proc.returncode}: {player.stderr().strip()}")


def contact_sheet(frames, panel):
    """The panel in each frame at half size, side by side in rows of two."""
    left, top, width, height = panel
    tiles = [frame.crop(left, top, width, height).shrink(2) for frame in frames]
    tile_w, tile_h, gap = tiles[0].width, tiles[0].height, 8
    columns = 2
    rows = (len(tiles) + columns - 1) // columns
    sheet_w, sheet_h = columns * tile_w + (columns + 1) * gap, rows * tile_h + (rows + 1) * gap
    sheet = Image(sheet_w, sheet_h, b"\x40" * (sheet_w * sheet_h * 3))
    for i, tile in enumerate(tiles):
        sheet.paste(tile, gap + (i % columns) * (tile_w + gap), gap + (i // columns) * (tile_h + gap))
    return sheet


def preview(program, out_dir, seconds):
    lines = []
    x = XServer(WIDTH, HEIGHT)
    pulse = PulseServer() if shutil.which("pulseaudio") and shutil.which("parec") else None
    workdir = tempfile.mkdtemp(prefix="moviesaver-preview-")
    player = None
    try:
        started = time.monotonic()
        player = Player(x, program, cwd=workdir, pulse=pulse)
        # A failure to start the movie is reported on standard error under the program's name.
        report = f"{os.path.basename(program)}: "

        def watch(condition, what):
            """Waits for what the program should show, failing at once when it ends or reports a failure."""
            try:
                value = wait_for(lambda: condition() or not player.running() or report in player.stderr(), 60, what)
            except AssertionError as error:
                raise Failed(f"{error}; the program said: {player.stderr().strip() or 'nothing'}")
            if not player.running():
                raise Failed(f"the program ended with exit code {player.proc.returncode}: {player.stderr().strip()}")
            if report in player.stderr():
                raise Failed(f"the movie did not start: {player.stderr().strip()}")
            return value

        main = watch(lambda: (x.windows_named("Form1", pid=player.pid, mapped=True) or [None])[0], "the main window")
        panel_window = watch(lambda: (x.children(main) or [None])[0], "the movie panel")
        window = x.bounds(main)
        panel = x.bounds(panel_window)
        if window != (0, 0, WIDTH, HEIGHT):
            raise Failed(f"the window is {window[2]} x {window[3]} at ({window[0]}, {window[1]}), "
                         f"not covering the {WIDTH} x {HEIGHT} screen")
        if panel != expected_panel(WIDTH, HEIGHT):
            raise Failed(f"the panel is {panel[2]} x {panel[3]} at ({panel[0]}, {panel[1]}), "
                         f"not the middle three quarters {expected_panel(WIDTH, HEIGHT)}")
        lines.append(f"window {window[2]} x {window[3]} at ({window[0]}, {window[1]}), covering the "
                     f"{WIDTH} x {HEIGHT} virtual screen")

        watch(lambda: movie_shows(x, panel), "the movie in the panel")
        first_picture = time.monotonic() - started

        # The sound is recorded while the screenshots are taken.
        level = {}
        recorder = None
        if pulse:
            recorder = threading.Thread(target=lambda: level.update(rms=pulse.record_rms(seconds)))
            recorder.start()
        frames = [x.screenshot()]
        frame_times = [0.0]
        for _ in range(3):
            wait_seconds(player, seconds / 3)
            frames.append(x.screenshot())
            frame_times.append(time.monotonic() - started - first_picture)
        if recorder:
            recorder.join()

        os.makedirs(out_dir, exist_ok=True)
        first, later = frames[0], frames[-1]
        names = {"first.png": first, "later.png": later, "contact-sheet.png": contact_sheet(frames, panel)}
        for name, image in names.items():
            image.save_png(os.path.join(out_dir, name))

        inside = [frame.crop(panel[0] + 1, panel[1] + 1, panel[2] - 2, panel[3] - 2) for frame in (first, later)]
        shares = [image.lit_share() for image in inside]
        # A movie of one's own may be dark, or a portrait one between black bars: only a panel that
        # shows next to nothing means there is no picture.
        if min(shares) < 0.05:
            raise Failed(f"the panel is black in a screenshot ({min(shares):.0%} of it lit)")
        if inside[0].rgb == inside[1].rgb:
            raise Failed(f"the picture did not move in {frame_times[-1]:.1f} s")
        brightest = max(area.brightest() for shot in (first, later) for area in margins(shot, panel))
        if brightest > 8:
            raise Failed(f"the margins around the panel are not black (a colour value of {brightest})")
        lines.append(f"panel {panel[2]} x {panel[3]} at ({panel[0]}, {panel[1]}), the middle three quarters; "
                     f"the movie fills it ({shares[0]:.0%} of it lit) and moves, the margins are black")
        shown = os.path.relpath(out_dir) if not os.path.relpath(out_dir).startswith("..") else out_dir
        lines.append(f"screenshots in {shown}/: first.png (the first picture, {first_picture:.1f} s after the start), "
                     f"later.png ({frame_times[-1]:.1f} s later), contact-sheet.png (four moments)")

        if pulse:
            rms = level.get("rms", 0.0)
            if rms <= 0.01:
                raise Failed(f"no sound reached the sound server's null sink (RMS level {rms:.4f})")
            lines.append(f"sound reaching the null sink over {seconds:.1f} s: RMS level {rms:.3f} "
                         f"({20 * math.log10(rms):.1f} dBFS)")
        else:
            lines.append("sound not measured: PulseAudio is not installed, so the program played silently")

        x.key("space")
        try:
            code = player.wait_exit(15)
        except AssertionError as error:
            raise Failed(str(error))
        if code != 0:
            raise Failed(f"the program ended with exit code {code}: {player.stderr().strip()}")
        left_behind = os.listdir(workdir)
        if left_behind:
            raise Failed(f"the program left {', '.join(sorted(left_behind))} in its working folder")
        lines.append(f"a key press (space) ended it: exit code 0, and the working file {WORKING_FILE} is gone")
        return lines
    finally:
        if player:
            player.stop()
        if pulse:
            pulse.close()
        x.close()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", nargs="?", default=os.path.join(REPO, "build", "moviesaver"))
    parser.add_argument("--out", default=os.path.join(REPO, "build", "preview"), help="where the screenshots go")
    parser.add_argument("--seconds", type=float, default=4.5, help="how long to watch after the first picture")
    args = parser.parse_args()
    try:
        lines = preview(os.path.abspath(args.program), os.path.abspath(args.out), args.seconds)
    except (Failed, RuntimeError, OSError) as failure:
        print(f"preview: FAILED: {failure}", file=sys.stderr)
        return 1
    for line in lines:
        print(f"preview: {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
