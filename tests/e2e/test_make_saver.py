"""scripts/make-saver.sh: a user's video becomes programs that carry it. Small videos made here with
ffmpeg (a solid colour with a white square in the middle and a small yellow box that moves) are
converted and built once per module; the made programs play them in their proportions on a 16:9
screen, with their sound, and start again at the end. Bad input is refused with one line and
leaves nothing behind, and so does an interrupted run."""
import filecmp
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

import pe
from harness import RestartWatch, is_black, movie_shows, panel_signature, wait_for, working_file

import check_movie
from maker import CONVERT, MAKE_SAVER, PANEL, SECONDS, ffmpeg, make_video, processes_using, run_make_saver

# The module builds programs of its own from the sources; the sanitizer build has nothing to add.
pytestmark = pytest.mark.plain_build_only

# The videos the programs are made from: what the module builds, and what is expected on the screen.
VIDEOS = {
    # A 16:9 H.264 MP4 with sound: it fills the panel.
    "wide": dict(file="wide clip.mp4", size=(640, 360), colour="0x2050c0", rgb=(32, 80, 192), sound=True,
                 options=["--name", "Wide-1", "--for", "linux,windows,windows64"], name="Wide-1",
                 content=(0, 1024), square=192),
    # A phone's portrait video: coded lying down, turned upright by its rotation; no sound.
    "portrait": dict(file="my portrait (phone).mp4", size=(640, 360), rotate=90, colour="0x30a040",
                     rgb=(48, 160, 64), sound=False, options=["--for", "linux"], name="my-portrait-phone",
                     content=(350, 674), square=108),
    # A 4:3 MPEG-4 video in Matroska with sound: bars left and right.
    "four-three": dict(file="old.mkv", size=(480, 360), colour="0xc03030", rgb=(192, 48, 48), sound=True,
                       codec=("-c:v", "mpeg4", "-q:v", "2", "-c:a", "mp2"), options=["--for", "linux"],
                       name="old", content=(128, 896), square=192),
}


@pytest.fixture(scope="module")
def sources():
    folder = tempfile.mkdtemp(prefix="make-saver-src-")
    for video in VIDEOS.values():
        make_video(os.path.join(folder, video["file"]), video["size"], video["colour"], video["sound"],
                   video.get("rotate"), *(() if "codec" not in video else (video["codec"],)))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def made(sources):
    """Each video made into programs once: {key: (output folder, completed run)}."""
    folder = tempfile.mkdtemp(prefix="make-saver-out-")
    tmp = os.path.join(folder, "tmp")
    os.mkdir(tmp)
    env = dict(os.environ, TMPDIR=tmp)
    results = {}
    for key, video in VIDEOS.items():
        args = [os.path.join(sources, video["file"])] + video["options"]
        if key == "four-three":
            args += ["-o", os.path.join(folder, "chosen", "place")]
        result = run_make_saver(args, cwd=folder, env=env)
        assert result.returncode == 0, result.stderr
        out = os.path.join(folder, "chosen", "place") if key == "four-three" else os.path.join(folder, video["name"])
        results[key] = (out, result)
    # The builds happened in the temporary folder and left nothing there.
    assert os.listdir(tmp) == []
    yield results
    shutil.rmtree(folder, ignore_errors=True)


def test_the_output_folder_holds_the_finished_programs_and_the_movie_and_the_summary_says_so(made):
    out, result = made["wide"]
    name = "Wide-1"
    assert sorted(os.listdir(out)) == sorted([name, f"{name}.exe", f"{name}.scr", f"{name}-64.exe",
                                              f"{name}-64.scr", f"{name}.mpg"])
    assert os.access(os.path.join(out, name), os.X_OK)
    with open(os.path.join(out, f"{name}.mpg"), "rb") as f:
        summary = check_movie.check(f.read(), False)
    assert summary["pictures"] == SECONDS * 30   # the video's own 30 pictures a second
    for file in os.listdir(out):
        line = [line for line in result.stdout.splitlines() if os.path.join(out, file) in line
                or line.strip().startswith(os.path.join(name, file))]
        assert line, f"the summary does not name {file}: {result.stdout}"
        assert "MB" in line[0] or "kB" in line[0]
    assert "0:03 (3.00 s)" in result.stdout
    # Progress went to standard error as plain lines: no terminal there.
    assert "converting: 100%" in result.stderr and "\r" not in result.stderr

    # The portrait video got its name, and its folder, from its file name made safe.
    out, result = made["portrait"]
    assert sorted(os.listdir(out)) == ["my-portrait-phone", "my-portrait-phone.mpg"]
    assert "silent" in result.stderr
    assert sorted(os.listdir(made["four-three"][0])) == ["old", "old.mpg"]


def content_extent(shot, y):
    """The first and last pixel of a row of the panel that are not black."""
    row = [shot.rgb[3 * (y * shot.width + x):3 * (y * shot.width + x) + 3] for x in range(shot.width)]
    lit = [x for x, p in enumerate(row) if not is_black(tuple(p), 40)]
    return (lit[0], lit[-1] + 1) if lit else None


def white_square(shot):
    """Bounds (left, top, right, bottom) of the white pixels of the panel."""
    xs, ys = [], []
    for y in range(0, shot.height, 2):
        base = 3 * y * shot.width
        for x in range(shot.width):
            r, g, b = shot.rgb[base + 3 * x:base + 3 * x + 3]
            if r > 200 and g > 200 and b > 200:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def close(rgb, want, tolerance=45):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


@pytest.mark.parametrize("key", sorted(VIDEOS))
def test_the_made_program_plays_the_video_in_its_proportions_with_its_sound_and_loops(
        key, made, xserver, launch, workdir, pulse):
    video = VIDEOS[key]
    out, _ = made[key]
    player = launch(xserver, exe=os.path.join(out, video["name"]), cwd=workdir, pulse=pulse)
    bounds = player.panel_bounds()
    assert bounds == PANEL
    wait_for(lambda: movie_shows(xserver, (bounds[0] + 350, bounds[1], 324, bounds[3]), 3), 20,
             "the movie on the screen")
    with open(os.path.join(out, f"{video['name']}.mpg"), "rb") as f:
        movie = f.read()
    assert filecmp.cmp(working_file(workdir), os.path.join(out, f"{video['name']}.mpg"), shallow=False)
    assert len(movie) > 0

    shot = xserver.screenshot(*PANEL)
    # Black bars only where the video's shape and the screen's differ.
    left, right = content_extent(shot, shot.height * 3 // 4)
    want_left, want_right = video["content"]
    assert abs(left - want_left) <= 8 and abs(right - want_right) <= 8, (left, right)
    top_bottom = [content_extent(shot.crop(0, y, shot.width, 1), 0) for y in (1, shot.height - 2)]
    assert all(extent is not None for extent in top_bottom), "bars above or below the picture"
    # Its colour where it belongs, and its square square, in the middle, of the expected size.
    middle = (left + right) // 2
    colour = shot.rgb[3 * (shot.height * 3 // 4 * shot.width + left + 10):][:3]
    assert close(tuple(colour), video["rgb"]), tuple(colour)
    square = white_square(shot)
    assert square, "no white square on the screen"
    width, height = square[2] - square[0], square[3] - square[1]
    assert abs(width - height) <= max(6, 0.06 * height), f"the square is {width} x {height} on the screen"
    assert abs(height - video["square"]) <= 10, f"the square is {height} high, not {video['square']}"
    assert abs((square[0] + square[2]) // 2 - middle) <= 6
    assert abs((square[1] + square[3]) // 2 - shot.height // 2) <= 6

    # Its sound reaches the sound server; the silent one plays silence, and its picture moves.
    rms = pulse.record_rms(1.5)
    if video["sound"]:
        assert rms > 0.01, f"no sound reached the sound server (RMS {rms:.4f})"
    else:
        assert rms < 0.003, f"sound from a video without any (RMS {rms:.4f})"
    # Any pixel of the panel: the portrait video's box moves down its side, between the points a
    # coarse grid would look at (a blurrier stream's noise used to move those points too).
    first = xserver.screenshot(*bounds).rgb
    wait_for(lambda: xserver.screenshot(*bounds).rgb != first, 5, "the picture to move")

    RestartWatch(player.pid).wait(2, 4 * SECONDS + 10)
    assert player.running()
    xserver.key("space")
    assert player.wait_exit() == 0
    assert os.listdir(workdir) == []


@pytest.mark.windows
def test_the_windows_programs_carry_the_converted_movie(made):
    out, _ = made["wide"]
    with open(os.path.join(out, "Wide-1.mpg"), "rb") as f:
        movie = f.read()
    for exe, machine in (("Wide-1.exe", pe.MACHINE_I386), ("Wide-1-64.exe", pe.MACHINE_AMD64)):
        program = pe.PE(os.path.join(out, exe))
        assert program.machine == machine
        assert program.subsystem == pe.SUBSYSTEM_GUI
        assert program.resource("MPEG", "SRC1") == movie
        assert filecmp.cmp(os.path.join(out, exe), os.path.join(out, exe[:-4] + ".scr"), shallow=False)


@pytest.mark.windows
def test_the_windows_program_plays_the_converted_movie_under_wine(made, xserver, wine, workdir):
    # This machine runs no 32-bit programs; the 64-bit one is the same program with the same movie.
    out, _ = made["wide"]
    exe = os.path.join(workdir, "Wide-1-64.exe")
    shutil.copy(os.path.join(out, "Wide-1-64.exe"), exe)
    player = wine(xserver, cwd=workdir, exe=exe)
    player.main_window(30)
    bounds = player.panel_bounds(30)
    assert bounds == PANEL
    wait_for(lambda: movie_shows(xserver, bounds), 30, "the movie on the screen")
    assert filecmp.cmp(working_file(workdir), os.path.join(out, "Wide-1.mpg"), shallow=False)
    left, top, width, height = bounds
    assert close(xserver.pixel(left + width // 2, top + height // 2), (255, 255, 255), 40)
    assert close(xserver.pixel(left + 20, top + height * 3 // 4), VIDEOS["wide"]["rgb"])
    signature = panel_signature(xserver, bounds)
    wait_for(lambda: panel_signature(xserver, bounds) != signature, 5, "the picture to move")
    xserver.key("Escape")
    assert player.wait_exit(15) == 0
    assert os.listdir(workdir) == ["Wide-1-64.exe"]


# --- the converter on its own ----------------------------------------------------------------------
def frame_rows(movie, tmp):
    """The first picture of a movie as rows of (r, g, b) in its 352 x 288 frame."""
    raw = os.path.join(tmp, "frame.rgb")
    ffmpeg("-i", movie, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw)
    with open(raw, "rb") as f:
        data = f.read()
    return [[tuple(data[3 * (y * 352 + x):3 * (y * 352 + x) + 3]) for x in range(352)] for y in range(288)]


def lit_span(values):
    lit = [i for i, p in enumerate(values) if not is_black(p, 40)]
    return lit[0], lit[-1] + 1


# (video's display shape, --screen, the picture's span in the frame: columns, rows)
@pytest.mark.parametrize("size, screen, columns, rows", [
    ((640, 360), "4:3", (0, 352), (36, 252)),      # a wide video on a 4:3 screen: bars above and below
    ((480, 360), "16:10", (29, 323), (0, 288)),    # a 4:3 video on a 16:10 screen: narrow bars at the sides
    ((640, 400), "16:10", (0, 352), (0, 288)),     # the screen's own shape fills the frame
])
def test_the_converter_fits_the_picture_to_the_screens_shape(size, screen, columns, rows, sources):
    tmp = tempfile.mkdtemp(prefix="make-saver-fit-")
    try:
        video, movie = os.path.join(tmp, "in.mp4"), os.path.join(tmp, "out.mpg")
        make_video(video, size, "0x2050c0", False)
        subprocess.run([sys.executable, CONVERT, video, movie, "--screen", screen, "--size", "vcd"], check=True,
                       capture_output=True, timeout=120)
        frame = frame_rows(movie, tmp)
        got_columns = lit_span(frame[144])
        got_rows = lit_span([row[176] for row in frame])
        assert all(abs(a - b) <= 2 for a, b in zip(got_columns + got_rows, columns + rows)), (got_columns, got_rows)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def test_on_a_terminal_the_progress_is_a_bar_redrawn_in_place(sources):
    tmp = tempfile.mkdtemp(prefix="make-saver-tty-")
    main, side = pty.openpty()
    try:
        proc = subprocess.Popen([sys.executable, CONVERT, os.path.join(sources, VIDEOS["wide"]["file"]),
                                 os.path.join(tmp, "out.mpg")], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=side)
        os.close(side)
        seen = b""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if select.select([main], [], [], 0.5)[0]:
                try:
                    chunk = os.read(main, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            elif proc.poll() is not None:
                break
        assert proc.wait(60) == 0
        text = seen.decode()
        assert "\rconverting [" in text and "100%" in text, text
    finally:
        os.close(main)
        shutil.rmtree(tmp, ignore_errors=True)


# --- bad input -------------------------------------------------------------------------------------
def path_without_ffmpeg(folder):
    """A PATH with every program of this machine but ffmpeg and ffprobe."""
    os.mkdir(folder)
    for directory in ("/usr/local/bin", "/usr/bin", "/usr/sbin"):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            if name not in ("ffmpeg", "ffprobe") and not os.path.exists(os.path.join(folder, name)):
                os.symlink(os.path.join(directory, name), os.path.join(folder, name))
    return folder


def bad_text(tmp):
    with open(os.path.join(tmp, "notes.txt"), "w") as f:
        f.write("not a video at all\n" * 50)
    return [os.path.join(tmp, "notes.txt")], None


def bad_picture(tmp):
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", os.path.join(tmp, "photo.png"))
    return [os.path.join(tmp, "photo.png")], None


def bad_sound(tmp):
    ffmpeg("-f", "lavfi", "-i", "sine=d=2", os.path.join(tmp, "song.wav"))
    return [os.path.join(tmp, "song.wav")], None


def bad_song(tmp):
    # A song as music players keep it: an MP3 with its cover as an attached picture.
    cover = os.path.join(tmp, "cover.png")
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", cover)
    ffmpeg("-f", "lavfi", "-i", "sine=d=2", "-i", cover, "-map", "0", "-map", "1", "-c:a", "libmp3lame",
           "-c:v", "mjpeg", "-disposition:v", "attached_pic", os.path.join(tmp, "song.mp3"))
    return [os.path.join(tmp, "song.mp3")], None


def bad_damaged(tmp, sources):
    with open(os.path.join(sources, VIDEOS["wide"]["file"]), "rb") as f:
        data = f.read()
    with open(os.path.join(tmp, "cut.mp4"), "wb") as f:
        f.write(data[:len(data) // 2])   # the index at its end is gone
    return [os.path.join(tmp, "cut.mp4")], None


def bad_too_long(tmp):
    # Nearly two hours, in a few kilobytes: one picture every 100 seconds.
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=16x16:r=0.01:d=7000", "-c:v", "mpeg4", os.path.join(tmp, "long.mkv"))
    return [os.path.join(tmp, "long.mkv")], None


BAD = {
    "missing": (lambda tmp, src: ([os.path.join(tmp, "nothing.mp4")], None), "no such file: "),
    "text": (lambda tmp, src: bad_text(tmp), "notes.txt is not a video"),
    "picture": (lambda tmp, src: bad_picture(tmp), "photo.png is a still picture, not a video"),
    "sound-alone": (lambda tmp, src: bad_sound(tmp), "song.wav is a sound file with no picture, not a video"),
    "song-with-cover": (lambda tmp, src: bad_song(tmp), "song.mp3 is a song with a still picture (its cover), "
                                                        "not a video"),
    "damaged": (bad_damaged, "cut.mp4 is damaged: ffmpeg cannot read it"),
    "too-long": (lambda tmp, src: bad_too_long(tmp), "long.mkv is too long: 1:56:40 would make a 1.2 GB movie, "
                                                      "more than a Windows program can carry"),
    "unwritable-output": (lambda tmp, src: ([os.path.join(src, VIDEOS["wide"]["file"]), "-o",
                                             os.path.join(tmp, "notes.txt", "out")], None),
                          "cannot write to the output folder "),
    "no-ffmpeg": (lambda tmp, src: ([os.path.join(src, VIDEOS["wide"]["file"])],
                                    path_without_ffmpeg(os.path.join(tmp, "bin"))),
                  "ffmpeg is not installed"),
}


@pytest.mark.parametrize("case", sorted(BAD))
def test_bad_input_is_refused_in_one_line_and_leaves_nothing(case, sources):
    make, message = BAD[case]
    tmp = tempfile.mkdtemp(prefix="make-saver-bad-")
    try:
        work, temporary = os.path.join(tmp, "work"), os.path.join(tmp, "tmp")
        os.mkdir(work)
        os.mkdir(temporary)
        if case == "unwritable-output":
            bad_text(work)
        args, path = make(work, sources)
        before = set(os.listdir(work))
        env = dict(os.environ, TMPDIR=temporary)
        if path:
            env["PATH"] = path
        result = run_make_saver(args + ["-o", os.path.join(work, "out")] if "-o" not in args else args,
                                cwd=work, env=env, timeout=120)
        lines = result.stderr.strip().splitlines()
        assert result.returncode == 1, result.stderr
        assert len(lines) == 1 and lines[0].startswith("make-saver: ") and message in lines[0], result.stderr
        assert result.stdout == ""
        assert set(os.listdir(work)) == before, "something was left in the output's place"
        assert os.listdir(temporary) == []
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# What a camera or a recorder writes while it records: MPEG-TS, and MP4 in fragments.
RECORDINGS = {"ts": ["-f", "mpegts"], "fragmented-mp4": ["-movflags", "frag_keyframe+empty_moov", "-f", "mp4"]}


@pytest.mark.parametrize("kind", sorted(RECORDINGS))
def test_a_recording_still_being_written_is_refused_as_such(kind):
    tmp = tempfile.mkdtemp(prefix="make-saver-recording-")
    recorder = None
    try:
        video = os.path.join(tmp, f"recording.{'ts' if kind == 'ts' else 'mp4'}")
        recorder = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                     "testsrc2=s=640x360:r=30:d=120", "-c:v", "libx264", "-preset", "ultrafast",
                                     "-pix_fmt", "yuv420p", "-g", "15", *RECORDINGS[kind], video],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A few seconds recorded.
        wait_for(lambda: os.path.exists(video) and os.path.getsize(video) > 500_000, 60, "the recording")
        result = run_make_saver([video, "-o", os.path.join(tmp, "out"), "--for", "linux"], cwd=tmp, timeout=120)
        assert result.returncode == 1, result.stderr
        lines = result.stderr.strip().splitlines()
        assert lines[-1] == (f"make-saver: {os.path.basename(video)} is still being written (it grew while it was "
                             f"read): convert it once the recording has ended"), result.stderr
        assert not os.path.exists(os.path.join(tmp, "out")) or os.listdir(os.path.join(tmp, "out")) == []
    finally:
        if recorder:
            recorder.kill()
            recorder.wait()
        shutil.rmtree(tmp, ignore_errors=True)


# --- names -----------------------------------------------------------------------------------------
@pytest.mark.parametrize("file, name", [("ünïcödé.mp4", "ünïcödé"), ("日本の夏 2024.mp4", "日本の夏-2024"),
                                        ("-rf.mp4", "rf"), ("--.mp4", "moviesaver")])
def test_the_programs_name_keeps_the_letters_of_the_videos_name_in_any_script(file, name):
    tmp = tempfile.mkdtemp(prefix="make-saver-name-")
    try:
        make_video(os.path.join(tmp, file), (64, 36), "0x2050c0", False)
        result = run_make_saver(["--for", "linux", "--", file], cwd=tmp)
        assert result.returncode == 0, result.stderr
        assert sorted(os.listdir(os.path.join(tmp, name))) == sorted([name, f"{name}.mpg"])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


@pytest.mark.parametrize("options, message", [
    (["--name", "-rf"], "--name needs a name after it, and a name may not start with - (it would read as an option)"),
    (["--name=-rf"], "make-saver: --name '-rf': a name may not start with - (it would read as an option)"),
    (["--name", "a/b"], "make-saver: --name 'a/b': a name may hold only letters, digits, - and _"),
])
def test_a_name_that_would_read_as_an_option_or_a_path_is_refused_in_one_line(options, message, sources):
    tmp = tempfile.mkdtemp(prefix="make-saver-name-")
    try:
        result = run_make_saver([os.path.join(sources, VIDEOS["wide"]["file"]), "--for", "linux", *options], cwd=tmp)
        assert result.returncode != 0
        assert message in result.stderr.strip().splitlines()[-1], result.stderr
        assert os.listdir(tmp) == []
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_an_interrupted_run_leaves_no_programs_and_no_temporary_files(signum, sources):
    tmp = tempfile.mkdtemp(prefix="make-saver-stop-")
    proc = None
    try:
        temporary, out = os.path.join(tmp, "tmp"), os.path.join(tmp, "out")
        os.mkdir(temporary)
        # Long enough that the conversion is surely still at work when the signal comes.
        video = os.path.join(tmp, "long.mkv")
        ffmpeg("-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=120", "-c:v", "mpeg4", video)
        err = os.path.join(tmp, "stderr")
        with open(err, "w") as stderr:
            proc = subprocess.Popen([MAKE_SAVER, video, "-o", out, "--for", "linux"], cwd=tmp,
                                    env=dict(os.environ, TMPDIR=temporary),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)

        # Well into the conversion: ffmpeg is at work in the temporary folder.
        wait_for(lambda: processes_using(temporary) or proc.poll() is not None, 120, "the conversion's processes")
        proc.send_signal(signum)
        assert proc.wait(30) == 128 + signum
        with open(err) as f:
            assert "make-saver: interrupted" in f.read()
        assert not os.path.exists(out) or os.listdir(out) == []
        assert os.listdir(temporary) == []
        wait_for(lambda: not processes_using(temporary), 30, "the conversion's processes to end")
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)
