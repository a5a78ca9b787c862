#!/usr/bin/env python3
"""Makes moviesaver programs that carry a video of your own.

Converts the video into the movie stream the player carries (resources/convert_video.py), checks
it (resources/check_movie.py), builds the Linux program and the Windows program carrying it in a
temporary folder, and moves the finished programs into the output folder.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "resources"))

import convert_video  # noqa: E402
from convert_video import Children, ConvertError, clock  # noqa: E402

TARGETS = {
    # name: (what it is, toolchain file, what the build makes -> what it is called in the output)
    "linux": ("Linux program", None, [("moviesaver", "{name}")]),
    "windows": ("Windows program", "cmake/i686-w64-mingw32.cmake",
                [("moviesaver.exe", "{name}.exe"), ("moviesaver.scr", "{name}.scr")]),
    "windows64": ("64-bit Windows program", "cmake/x86_64-w64-mingw32.cmake",
                  [("moviesaver.exe", "{name}-64.exe"), ("moviesaver.scr", "{name}-64.scr")]),
}


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def say(text):
    print(f"make-saver: {text}", file=sys.stderr, flush=True)


def safe_name(text):
    return re.sub(r"[^A-Za-z0-9_-]+", "-", text).strip("-")


def size_text(size):
    return f"{size / 1e6:.1f} MB" if size >= 1e6 else f"{size / 1e3:.0f} kB"


def install(*sets):
    """What the programs need, through the project's own installer (only what is missing)."""
    for name in sets:
        if subprocess.run([os.path.join(HERE, "deps.sh"), name], stdin=subprocess.DEVNULL).returncode != 0:
            raise ConvertError(f"could not install what it needs (scripts/deps.sh {name} failed)")


def prepare_output(path):
    """Makes the output folder if need be and proves it can be written; returns the folders it made."""
    made = []
    missing = []
    probe = os.path.abspath(path)
    while not os.path.exists(probe):
        missing.append(probe)
        probe = os.path.dirname(probe)
    try:
        for folder in reversed(missing):
            os.mkdir(folder)
            made.append(folder)
        if not os.path.isdir(path):
            raise NotADirectoryError(20, "Not a directory")
        fd, test = tempfile.mkstemp(prefix=".make-saver-", dir=path)
        os.close(fd)
        os.unlink(test)
    except OSError as e:
        remove_made(made)
        raise ConvertError(f"cannot write to the output folder {path}: {e.strerror or e}")
    return made


def remove_made(made):
    for folder in reversed(made):
        try:
            os.rmdir(folder)
        except OSError:
            pass


def build(target, movie, tmp, children, name):
    """Builds one program carrying the movie; returns [(built file, name in the output)]."""
    what, toolchain, products = TARGETS[target]
    folder = os.path.join(tmp, f"build-{target}")
    log = os.path.join(tmp, f"build-{target}.log")
    configure = ["cmake", "-S", REPO, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", f"-DMOVIESAVER_MOVIE={movie}"]
    if toolchain:
        configure += ["--toolchain", os.path.join(REPO, toolchain)]
    say(f"building the {what} ...")
    with open(log, "w") as out:
        for command in (configure, ["cmake", "--build", folder, "-j", str(os.cpu_count() or 2),
                                    "--target", "moviesaver"]):
            proc = children.popen(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            code = proc.wait()
            children.done(proc)
            if code != 0:
                with open(log, errors="replace") as f:
                    tail = f.read().splitlines()[-15:]
                sys.stderr.write("\n".join(tail) + "\n")
                raise ConvertError(f"building the {what} failed (the lines above are the end of its log)")
    found = []
    for built, renamed in products:
        path = os.path.join(folder, built)
        if os.path.exists(path):
            found.append((path, renamed.format(name=name)))
    if not found or found[0][0] != os.path.join(folder, products[0][0]):
        raise ConvertError(f"building the {what} made no {products[0][0]}")
    return found


def place(files, out_dir):
    """Copies the finished files next to their place, then renames them in with the ending signals
    held, so that the folder gets all of them or none."""
    staging = tempfile.mkdtemp(prefix=".make-saver-", dir=out_dir)
    try:
        staged = []
        for source, name in files:
            target = os.path.join(staging, name)
            shutil.copy2(source, target)
            staged.append((target, os.path.join(out_dir, name)))
        held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
        try:
            for target, final in staged:
                os.replace(target, final)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(
        prog="make-saver.sh", description="Makes moviesaver programs that carry your own video.",
        epilog="Example: scripts/make-saver.sh holiday.mp4 --screen 16:10")
    ap.add_argument("video", help="a video file that ffmpeg reads (MP4, MKV, MOV, WebM, MPEG, ...)")
    ap.add_argument("-o", "--output", metavar="DIR", help="where the programs go (default: a folder named after "
                                                          "the video, in the current folder)")
    ap.add_argument("--name", help="the programs' name (default: from the video's file name)")
    ap.add_argument("--screen", default="16:9", metavar="W:H",
                    help="the shape of the screen it will play on, e.g. 4:3 or 16:10 (default %(default)s)")
    ap.add_argument("--size", metavar="WxH", default=None,
                    help="the movie's largest frame, fitted to the screen's shape (default 1280x720, or the "
                         "video's own size where smaller); vcd: the Video-CD stream (352x288, 25/s) for the oldest "
                         "machines")
    ap.add_argument("--for", dest="targets", default="linux,windows", metavar="LIST",
                    help="which programs to build: linux, windows (32-bit, with a .scr copy), windows64; "
                         "comma-separated (default %(default)s)")
    ap.add_argument("--preview", action="store_true",
                    help="also try the Linux program out on a private virtual display (scripts/preview.py) "
                         "and leave its screenshots beside it")
    args = ap.parse_args()

    made = []
    children = Children()
    tmp = None

    def interrupt(signum, frame):
        raise Interrupted(signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupt)
    try:
        screen = convert_video.parse_screen(args.screen)
        size = convert_video.parse_size(args.size) if args.size is not None else None
        if size not in (None, convert_video.VCD) and any(t.startswith("windows") for t in
                                                          args.targets.split(",")):
            most = convert_video.WINDOWS_MAX
            if size[0] > most[0] or size[1] > most[1]:
                raise ConvertError(f"--size {args.size}: Windows' MPEG-1 decoder plays at most {most[0]} x "
                                   f"{most[1]}; take a smaller size, or --for linux")
        targets = [t.strip() for t in args.targets.split(",") if t.strip()]
        unknown = [t for t in targets if t not in TARGETS]
        if unknown or not targets:
            raise ConvertError(f"--for takes linux, windows and windows64, not {args.targets!r}")
        if args.preview and "linux" not in targets:
            raise ConvertError("--preview tries the Linux program out, so --for must include linux")
        video = args.video
        stem = os.path.splitext(os.path.basename(video.rstrip("/")))[0]
        if args.name is not None:
            name = args.name
            if not re.fullmatch(r"[A-Za-z0-9_-]+", name):
                raise ConvertError(f"--name {name!r}: a name may hold only letters, digits, - and _")
        else:
            name = safe_name(stem) or "moviesaver"
        out_dir = args.output or name
        if not os.path.exists(video):
            raise ConvertError(f"no such file: {video}")
        made = prepare_output(out_dir)

        sets = ["saver"] + (["windows"] if any(t.startswith("windows") for t in targets) else [])
        if args.preview:
            sets.append("preview")
        install(*sets)
        for tool in ("ffmpeg", "ffprobe"):
            if shutil.which(tool) is None:
                raise ConvertError(f"{tool} is not installed (scripts/deps.sh saver installs it)")

        info = convert_video.probe(video)
        convert_video.check_size(info, screen, size)
        tmp = tempfile.mkdtemp(prefix="make-saver-")
        movie = os.path.join(tmp, f"{name}.mpg")
        summary = convert_video.convert(video, movie, screen, children=children, tmp_parent=tmp, size=size)
        frame, fps = summary["frame"], f"{summary['fps'][0] / summary['fps'][1]:.3f}".rstrip("0").rstrip(".")
        say(f"the movie runs {summary['seconds']:.2f} s ({summary['pictures']} pictures of {frame[0]} x {frame[1]} "
            f"at {fps}/s, {'with its sound' if summary['sound'] else 'silent: the video has no sound'}); "
            f"checked: {summary['blocks']} blocks in the player's layout")
        files = []
        for target in targets:
            files += [(path, renamed, TARGETS[target][0]) for path, renamed in
                      build(target, movie, tmp, children, name)]
        files.append((movie, f"{name}.mpg", "movie"))
        place([(path, renamed) for path, renamed, _ in files], out_dir)
        made = []  # the folder now holds finished programs: keep it whatever follows

        shown = out_dir.rstrip("/") or "/"
        print(f"make-saver: made in {shown}/ from {os.path.basename(video)}, for a {screen[0]}:{screen[1]} "
              f"screen; the movie runs {clock(summary['seconds'])} ({summary['seconds']:.2f} s) and loops:")
        width = max(len(renamed) for _, renamed, _ in files)
        for path, renamed, what in files:
            size = os.path.getsize(os.path.join(out_dir, renamed))
            if renamed.endswith(".scr"):
                what = what.replace("program", "screen saver (the same program as a .scr)")
            elif what == "movie":
                what = "the converted movie (cmake -DMOVIESAVER_MOVIE=... builds others)"
            print(f"  {os.path.join(shown, renamed):<{width + len(shown) + 1}}  {size_text(size):>9}  {what}")
        sys.stdout.flush()

        if args.preview:
            program = os.path.abspath(os.path.join(out_dir, name))
            say("trying the Linux program out on a private virtual display ...")
            proc = children.popen(["/usr/bin/python3", os.path.join(HERE, "preview.py"), program,
                                   "--out", os.path.abspath(out_dir)], stdin=subprocess.DEVNULL)
            code = proc.wait()
            children.done(proc)
            if code != 0:
                return 1
        return 0
    except ConvertError as e:
        children.end_all()
        remove_made(made)
        say(str(e))
        return 1
    except (Interrupted, KeyboardInterrupt) as e:
        children.end_all()
        remove_made(made)
        signum = getattr(e, "signum", signal.SIGINT)
        say(f"interrupted ({signal.Signals(signum).name}); nothing was made")
        return 128 + signum
    finally:
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        children.end_all()
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
