#!/usr/bin/env python3
"""Makes moviesaver programs that carry a video of your own.

Converts the video into the movie stream the player carries (convert_video.py), checks it
(check_movie.py), and puts it into copies of the prebuilt programs, Linux and Windows
(fill_program.py): no compiler is needed. Installed, it runs as `moviesaver-make` beside
the prebuilt programs; in a source checkout, scripts/make-saver.sh runs it with the build tree's.
"""
import os
import signal
import sys

# Usually started by moviesaver_make.py, which took the ending signals first of all; run on its
# own, it takes them here.
from ending import ENDING, run, take_signals  # noqa: E402
from ending import NAME as TOOL  # noqa: E402
take_signals()

import argparse  # noqa: E402
import errno  # noqa: E402
import fcntl  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402
import stat  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import unicodedata  # noqa: E402

HERE = os.path.dirname(os.path.realpath(__file__))
# Installed, the launcher and the prebuilt programs lie beside this file; in a checkout, it lies in
# maker/ and they in scripts/ and build/.
INSTALLED = os.path.exists(os.path.join(HERE, "moviesaver-make"))
REPO = None if INSTALLED else os.path.dirname(HERE)

import convert_video  # noqa: E402
import fill_program  # noqa: E402
from children import Children  # noqa: E402
from convert_video import ConvertError, clock  # noqa: E402

PROG = "moviesaver-make" if INSTALLED else "make-saver.sh"
# The try-out on a private virtual display, installed beside this file.
PREVIEW = os.path.join(HERE, "preview.py") if INSTALLED else os.path.join(REPO, "scripts", "preview.py")

TARGETS = {
    # name: (what it is, the prebuilt program, [what it is called in the output])
    "linux": ("Linux program", "moviesaver-template", ["{name}"]),
    "windows": ("Windows program", "moviesaver-template-32.exe", ["{name}.exe", "{name}.scr"]),
    "windows64": ("64-bit Windows program", "moviesaver-template-64.exe", ["{name}-64.exe", "{name}-64.scr"]),
}
# In a checkout, the Windows cross-builds' own folders hold their prebuilt programs too.
CROSS_BUILDS = {"windows": "build-win32", "windows64": "build-win64"}


def say(text):
    print(f"{TOOL}: {text}", file=sys.stderr, flush=True)


def preview_needs():
    """The Debian packages the try-out needs that are missing. It runs on Debian's python3 with its
    site packages (this maker runs without them), so python-xlib is looked for there."""
    missing = [] if shutil.which("Xvfb") else ["xvfb"]
    if subprocess.run(["/usr/bin/python3", "-c", "import Xlib.display"], stdin=subprocess.DEVNULL,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        missing.append("python3-xlib")
    return missing


def step(text):
    """A step after the conversion's progress reached its end, as a line of that progress."""
    print(f"converting: {text} ...", file=sys.stderr, flush=True)


def started(pid):
    """When the process started (clock ticks after boot, from /proc), or None where it is gone (a
    zombie has ended too)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            fields = f.read()
        fields = fields[fields.rindex(b")") + 2:].split()
        return None if fields[0] in (b"Z", b"X") else int(fields[19])
    except (OSError, ValueError, IndexError):
        return None


# The folders a run works in are named after it, PREFIX-PID-START-..., from the moment they exist: a
# run killed outright (as the out-of-memory killer does) leaves them, and a later run removes those
# whose run is gone, and no other (a pid used again belongs to a process started at another time).
MARK = f"{os.getpid()}-{started(os.getpid())}-"


def remove_left_behind(folder, prefix):
    """Removes the folders in folder that killed runs left there."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        m = re.fullmatch(re.escape(prefix) + r"(\d+)-(\d+)-\w+", name)
        if not m or started(int(m[1])) == int(m[2]):
            continue
        path = os.path.join(folder, name)
        try:
            status = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISDIR(status.st_mode) and status.st_uid == os.getuid():
            shutil.rmtree(path, ignore_errors=True)


# What a program's name may hold: letters and digits of any script, - and _; it does not start
# with - (it would read as an option). Nothing that has a meaning in a path or a shell's word.
NAME = re.compile(r"(?!-)[\w-]+")
LONGEST_NAME = 200  # bytes: every name made from it (NAME-64.scr) fits a file name


def safe_name(text):
    """The name a file's stem gives: its letters and digits kept, in any script, each run of
    anything else made one -, no - at either end, at most LONGEST_NAME bytes."""
    name = re.sub(r"[^\w-]+", "-", unicodedata.normalize("NFC", text)).strip("-")
    while len(name.encode()) > LONGEST_NAME:
        name = name[:-1]
    return name.rstrip("-_")


class Arguments(argparse.ArgumentParser):
    def error(self, message):
        # argparse reads the name -rf in `--name -rf` as an option of its own.
        if message.startswith("argument --name: expected one argument"):
            message = "--name needs a name after it, and a name may not start with - (it would read as an option)"
        super().error(message)


def size_text(size):
    return f"{size / 1e6:.1f} MB" if size >= 1e6 else f"{size / 1e3:.0f} kB"


def programs_folder():
    """Where the prebuilt programs are: MOVIESAVER_PROGRAMS, else beside this script when installed,
    else the checkout's build folder."""
    if os.environ.get("MOVIESAVER_PROGRAMS"):
        return os.environ["MOVIESAVER_PROGRAMS"]
    return HERE if INSTALLED else os.path.join(REPO, "build")


def find_template(target):
    folder = programs_folder()
    candidates = [os.path.join(folder, TARGETS[target][1])]
    if not INSTALLED and not os.environ.get("MOVIESAVER_PROGRAMS") and target in CROSS_BUILDS:
        candidates.append(os.path.join(REPO, CROSS_BUILDS[target], "moviesaver-template.exe"))
    for path in candidates:
        if os.path.isfile(path):
            return path
    return None


def why_no_windows(target):
    if INSTALLED:
        return (f"this installation has no prebuilt {TARGETS[target][0]} "
                f"({os.path.join(programs_folder(), TARGETS[target][1])}): the package was built "
                f"without the mingw-w64 cross-compilers")
    return (f"there is no prebuilt {TARGETS[target][0]} in {programs_folder()} "
            f"(scripts/make-saver.sh builds it where mingw-w64 is installed: scripts/deps.sh windows)")


def prepare_output(path):
    """Makes the output folder if need be and proves it can be written; returns the folders it made."""
    made = []
    missing = []
    probe = os.path.abspath(path)
    while not os.path.lexists(probe):
        missing.append(probe)
        probe = os.path.dirname(probe)
    try:
        for folder in reversed(missing):
            try:
                os.mkdir(folder)
                made.append(folder)
            except FileExistsError:
                # Another run made it in the meantime; whose set goes there is settled by claim().
                if not os.path.isdir(folder):
                    raise
        if not os.path.isdir(path):
            raise NotADirectoryError(errno.ENOTDIR, "Not a directory")
        # A file with no name (where the file system can), so that no moment leaves one behind.
        with tempfile.TemporaryFile(dir=path):
            pass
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


def claim(out_dir):
    """Holds the output folder for this run (a lock on the folder itself, gone with the process),
    so that two runs into one folder cannot both think their set is there."""
    fd = os.open(out_dir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise ConvertError(f"another make-saver run is making programs in {out_dir}; wait for it to end, "
                           f"or choose another folder with -o")
    return fd


def same_file(a, b):
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return False
    return (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino)


def carried_movie(program):
    """(offset, size) of the movie inside a program make-saver made, or None."""
    try:
        with open(program, "rb") as f:
            magic = f.read(4)
        reader = fill_program.read_elf_movie if magic == b"\x7fELF" else fill_program.read_pe_movie
        return reader(program)
    except Exception:  # anything unreadable is not one of ours
        return None


def ours(movie_path, programs):
    """Whether a movie file is one make-saver put beside these programs: one of them carries it."""
    try:
        size = os.path.getsize(movie_path)
    except OSError:
        return False
    for program in programs:
        carried = carried_movie(program)
        if carried and carried[1] == size and fill_program._same_bytes(program, carried[0], movie_path):
            return True
    return False


def check_name_length(name, out_dir):
    """Refuses a name whose files (the longest is NAME-64.scr) the output's file system cannot hold."""
    probe = os.path.abspath(out_dir)
    while not os.path.isdir(probe):
        probe = os.path.dirname(probe)
    limit = os.pathconf(probe, "PC_NAME_MAX")
    longest = len(f"{name}-64.scr".encode())
    if longest > limit:
        raise ConvertError(f"the name {name[:12]}... is too long: {len(name)} characters, and a file name may have "
                           f"{limit} at most; give a --name of {limit - 7} characters or fewer")


def plan_names(out_dir, name, targets, video):
    """The output's names, checked before any work: [(target, name in the output)] and the movie's
    name. Refuses a name the file system cannot hold, a folder in the way and the video itself in
    the way; the movie goes under another name where the file at its name is not ours."""
    names = [(t, n.format(name=name)) for t in targets for n in TARGETS[t][2]]
    limit = os.pathconf(out_dir, "PC_NAME_MAX")
    longest = max([n for _, n in names] + [f"{name}.mpg"], key=len)
    if len(longest.encode()) > limit:
        raise ConvertError(f"the name {name[:20]}... is too long: {longest} would have {len(longest.encode())} "
                           f"characters, the folder {out_dir} takes {limit} at most")
    for _, n in names:
        path = os.path.join(out_dir, n)
        if os.path.isdir(path) and not os.path.islink(path):
            raise ConvertError(f"{path} is a folder: the program cannot take its name (choose another --name or -o)")
        if same_file(path, video):
            raise ConvertError(f"{path} is the video itself: the program would replace it (choose another --name "
                               f"or -o)")
    programs = [os.path.join(out_dir, n) for _, n in names]
    movie = f"{name}.mpg"
    number = 1
    while True:
        path = os.path.join(out_dir, movie)
        if not os.path.lexists(path):
            break
        if not (os.path.isdir(path) or same_file(path, video)) and os.path.isfile(path) and ours(path, programs):
            break
        number += 1
        movie = f"{name}-{number}.mpg"
    if movie != f"{name}.mpg":
        first = os.path.join(out_dir, f"{name}.mpg")
        what = "is the video itself" if same_file(first, video) else "is not a movie make-saver made for these programs"
        say(f"{first} {what}: it is kept, and the converted movie is {movie}")
        if len(movie.encode()) > limit:
            raise ConvertError(f"no name for the converted movie fits in {out_dir}")
    return names, movie


def place(staging, names, out_dir):
    """Renames the finished files from the staging folder into place with the ending signals held,
    so that the folder gets all of them or none."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, set(ENDING))
    try:
        for name in names:
            os.replace(os.path.join(staging, name), os.path.join(out_dir, name))
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def space_check(out_dir, needed):
    stat = os.statvfs(out_dir)
    free = stat.f_bavail * stat.f_frsize
    if needed > free:
        raise ConvertError(f"not enough room in {out_dir} for the programs: they need {size_text(needed)}, "
                           f"{size_text(free)} is free")


def main():
    ap = Arguments(
        prog=PROG, description="Makes moviesaver programs that carry your own video.",
        epilog=f"Example: {PROG} holiday.mp4 --screen 16:10")
    ap.add_argument("video", help="a video file that ffmpeg reads (MP4, MKV, MOV, WebM, MPEG, ...)")
    ap.add_argument("-o", "--output", metavar="DIR", help="where the programs go (default: a folder named after "
                                                          "the video, in the current folder)")
    ap.add_argument("--name", help="the programs' name: letters and digits of any script, - and _, not starting "
                                   "with - (default: from the video's file name)")
    ap.add_argument("--screen", default="16:9", metavar="W:H",
                    help="the shape of the screen it will play on, e.g. 4:3 or 16:10 (default %(default)s)")
    ap.add_argument("--size", metavar="WxH", default=None,
                    help="the movie's largest frame, fitted to the screen's shape (default 1280x720, or the "
                         "video's own size where smaller); vcd: the Video-CD stream (352x288, 25/s) for the oldest "
                         "machines")
    ap.add_argument("--for", dest="targets", default="linux,windows", metavar="LIST",
                    help="which programs to make: linux, windows (32-bit, with a .scr copy), windows64; "
                         "comma-separated (default %(default)s)")
    ap.add_argument("--preview", action="store_true",
                    help="also try the Linux program out on a private virtual display and leave its "
                         "screenshots beside it (needs Xvfb and python3-xlib)")
    args = ap.parse_args()

    made = []
    children = Children()
    tmp = staging = None
    placed = None  # the output folder, once the programs are in it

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
        needs = preview_needs() if args.preview else []
        if needs:
            raise ConvertError(f"--preview needs {' and '.join(needs)} to try the program out ("
                               + (f"sudo apt install {' '.join(needs)}" if INSTALLED
                                  else "scripts/deps.sh preview installs them") + ")")
        video = args.video
        stem = os.path.splitext(os.path.basename(video.rstrip("/")))[0]
        if args.name is not None:
            name = unicodedata.normalize("NFC", args.name)
            if name.startswith("-"):
                raise ConvertError(f"--name {name[:40]!r}: a name may not start with - (it would read as an "
                                   f"option)")
            if not NAME.fullmatch(name):
                raise ConvertError(f"--name {name[:40]!r}: a name may hold only letters, digits, - and _")
        else:
            name = safe_name(stem) or "moviesaver"
        out_dir = args.output or name
        check_name_length(name, out_dir)
        if not os.path.exists(video):
            raise ConvertError(f"no such file: {video}")

        # What can be made: a Windows program without its prebuilt one is left out, and said why.
        templates = {}
        for target in targets:
            templates[target] = find_template(target)
            if templates[target] is None and target == "linux":
                raise ConvertError(f"there is no prebuilt Linux program in {programs_folder()}"
                                   + ("" if INSTALLED else " (scripts/make-saver.sh builds it)"))
        missing = [t for t in targets if templates[t] is None]
        if missing and len(missing) == len(targets):
            raise ConvertError(f"no program can be made: {why_no_windows(missing[0])}")
        for tool in ("ffmpeg", "ffprobe"):
            if shutil.which(tool) is None:
                raise ConvertError(f"{tool} is not installed ("
                                   + ("sudo apt install ffmpeg" if INSTALLED else "scripts/deps.sh saver installs it")
                                   + ")")

        made = prepare_output(out_dir)
        claim(out_dir)  # held until the process ends
        remove_left_behind(out_dir, ".make-saver-")
        names, movie_name = plan_names(out_dir, name, [t for t in targets if templates[t]], video)

        info = convert_video.probe(video)
        convert_video.check_size(info, screen, size)
        remove_left_behind(tempfile.gettempdir(), "make-saver-")
        tmp = tempfile.mkdtemp(prefix="make-saver-" + MARK)
        # The programs are made in a folder of their own inside the output folder, so that putting
        # them in place is a rename, and nothing is copied twice.
        staging = tempfile.mkdtemp(prefix=".make-saver-" + MARK, dir=out_dir)
        movie = os.path.join(staging, movie_name)
        files = []

        def fill_programs(movie):
            """The programs, filled while the movie's check runs."""
            movie_size = os.path.getsize(movie)
            space_check(out_dir, sum(movie_size + os.path.getsize(templates[t]) for t, _ in names))
            step("putting the movie into the programs")
            for target in targets:
                if templates[target] is None:
                    continue
                first = None
                for renamed in [n.format(name=name) for n in TARGETS[target][2]]:
                    path = os.path.join(staging, renamed)
                    if first is None:
                        fill_program.fill(templates[target], movie, path)
                        first = path
                    else:
                        shutil.copy2(first, path)
                    files.append((renamed, TARGETS[target][0]))

        summary = convert_video.convert(video, movie, screen, children=children, tmp_parent=tmp, size=size,
                                        info=info, meanwhile=fill_programs, step=step)
        frame, fps = summary["frame"], f"{summary['fps'][0] / summary['fps'][1]:.3f}".rstrip("0").rstrip(".")
        say(f"the movie runs {summary['seconds']:.2f} s ({summary['pictures']} pictures of {frame[0]} x {frame[1]} "
            f"at {fps}/s, {'with its sound' if summary['sound'] else 'silent: the video has no sound'}); "
            f"checked: {summary['blocks']} blocks in the player's layout")
        files.append((movie_name, "movie"))
        place(staging, [renamed for renamed, _ in files], out_dir)
        placed = out_dir
        made = []  # the folder now holds finished programs: keep it whatever follows

        shown = out_dir.rstrip("/") or "/"
        print(f"{TOOL}: made in {shown}/ from {os.path.basename(video)}, for a {screen[0]}:{screen[1]} "
              f"screen; the movie runs {clock(summary['seconds'])} ({summary['seconds']:.2f} s) and loops:")
        width = max(len(renamed) for renamed, _ in files)
        for renamed, what in files:
            size = os.path.getsize(os.path.join(out_dir, renamed))
            if renamed.endswith(".scr"):
                what = what.replace("program", "screen saver (the same program as a .scr)")
            elif what == "movie":
                what = "the converted movie" + ("" if INSTALLED else " (cmake -DMOVIESAVER_MOVIE=... builds others)")
            print(f"  {os.path.join(shown, renamed):<{width + len(shown) + 1}}  {size_text(size):>9}  {what}")
        sys.stdout.flush()
        for target in missing:
            say(f"no {TARGETS[target][0]}: {why_no_windows(target)}")

        if args.preview:
            program = os.path.abspath(os.path.join(out_dir, name))
            say("trying the Linux program out on a private virtual display ...")
            code = children.run(["/usr/bin/python3", PREVIEW, program,
                                 "--out", os.path.abspath(out_dir)], stdin=subprocess.DEVNULL)
            if code != 0:
                return 1
        return 0
    except (ConvertError, fill_program.FillError) as e:
        children.end_all()
        remove_made(made)
        say(str(e))
        return 1
    except OSError as e:
        # A file system that fills up or refuses, while the programs are made or put in place.
        children.end_all()
        remove_made(made)
        where = f" ({e.filename})" if e.filename else ""
        say(f"cannot make the programs in {args.output or 'the output folder'}: {e.strerror or e}{where}"
            if placed is None else f"{e.strerror or e}{where}")
        return 1
    except KeyboardInterrupt as e:  # Interrupted is one
        children.end_all()
        remove_made(made)
        signum = getattr(e, "signum", signal.SIGINT)
        if placed is None:
            say(f"interrupted ({signal.Signals(signum).name}); nothing was made")
        else:
            say(f"interrupted ({signal.Signals(signum).name}) during the try-out; the programs are "
                f"made and in {placed}/")
        return 128 + signum
    finally:
        for signum in ENDING:
            signal.signal(signum, signal.SIG_IGN)
        children.end_all()
        if staging:
            shutil.rmtree(staging, ignore_errors=True)
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)
        remove_made(made)


if __name__ == "__main__":
    sys.exit(run(main))
