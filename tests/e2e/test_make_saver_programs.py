"""make-saver without a compiler: the programs are built once without a movie, and make-saver puts
the converted movie into copies of them. The Linux program stays one file that maps its movie from
itself; the Windows programs carry it as their resource MPEG/SRC1 beside their icon and version.
Faults of the output's place (the user's own files at its names, a folder in the way, a name too
long, a full disk, a second run into the same folder, an interrupt at the start or during the
try-out) each end with one line and leave the user's files as they were."""
import os
import signal
import shutil
import struct
import subprocess
import threading
import time

import pytest

import pe
from harness import REPO, movie_shows, temporary_folder, wait_for, working_file
from maker import MAKE_SAVER, PANEL, TEMPLATES, make_video, prebuilt_programs, processes_using

import fill_program
import make_saver

pytestmark = pytest.mark.plain_build_only

NAME = "Clip"


@pytest.fixture(scope="module")
def programs():
    with prebuilt_programs() as folder:
        yield folder


@pytest.fixture(scope="module")
def video():
    with temporary_folder("make-saver-video-", 0o755) as folder:
        path = os.path.join(folder, "clip.mp4")
        make_video(path, (640, 360), "0x2050c0", True)
        yield path


def run_make_saver(args, cwd, programs, tmp, **kwargs):
    env = dict(os.environ, MOVIESAVER_PROGRAMS=programs, TMPDIR=tmp)
    return subprocess.run([MAKE_SAVER, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300, **kwargs)


def targets(programs):
    have = set(os.listdir(programs))
    return ",".join(["linux"] + [t for t, n in (("windows", "moviesaver-template-32.exe"),
                                                 ("windows64", "moviesaver-template-64.exe")) if n in have])


@pytest.fixture(scope="module")
def made(video, programs):
    with temporary_folder("make-saver-made-", 0o755) as folder:
        tmp = os.path.join(folder, "tmp")
        os.mkdir(tmp)
        out = os.path.join(folder, "out")
        result = run_make_saver([video, "-o", out, "--name", NAME, "--for", targets(programs)], folder, programs, tmp)
        assert result.returncode == 0, result.stderr
        assert os.listdir(tmp) == []
        yield out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_the_linux_program_is_one_file_that_maps_its_movie_from_itself_and_plays_it(
        made, xserver, launch, workdir, pulse):
    program, movie = os.path.join(made, NAME), read(os.path.join(made, f"{NAME}.mpg"))
    carried = fill_program.read_elf_movie(program)
    assert carried is not None, "the program carries no movie section"
    offset, size = carried
    assert read(program)[offset:offset + size] == movie

    player = launch(xserver, exe=program, cwd=workdir, pulse=pulse)
    bounds = player.panel_bounds()
    assert bounds == PANEL
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
    assert read(working_file(workdir)) == movie
    assert pulse.record_rms(1.5) > 0.01, "no sound reached the sound server"
    # The movie is mapped read-only and shared from the program's own file, not copied in.
    with open(f"/proc/{player.pid}/maps") as f:
        maps = [line.split() for line in f]
    page = os.sysconf("SC_PAGE_SIZE")
    mapped = [m for m in maps if len(m) >= 6 and m[5] == os.path.realpath(program) and m[1] == "r--s"]
    assert any(int(m[2], 16) == offset - offset % page for m in mapped), mapped
    xserver.key("space")
    assert player.wait_exit() == 0
    assert os.listdir(workdir) == []


def pe_checksum(data, at):
    """The PE checksum the plain way: 16-bit words summed with the carry folded back, plus the length."""
    length = len(data)
    data = bytearray(data)
    data[at:at + 4] = bytes(4)
    if len(data) % 2:
        data.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + length


@pytest.mark.windows
@pytest.mark.parametrize("exe, machine", [(f"{NAME}.exe", pe.MACHINE_I386), (f"{NAME}-64.exe", pe.MACHINE_AMD64)],
                         ids=["32-bit", "64-bit"])
def test_the_windows_programs_carry_the_movie_the_icon_and_the_version(made, exe, machine):
    if not os.path.exists(os.path.join(made, exe)):
        from conftest import need_windows
        need_windows("win32" if machine == pe.MACHINE_I386 else "win64")
        pytest.fail(f"no {exe} was made")
    data = read(os.path.join(made, exe))
    program = pe.PE(os.path.join(made, exe))
    assert program.machine == machine and program.subsystem == pe.SUBSYSTEM_GUI
    assert program.resource("MPEG", "SRC1") == read(os.path.join(made, f"{NAME}.mpg"))
    icon = pe.icon_images(read(os.path.join(REPO, "resources", "mainicon.ico")))
    assert pe.group_icon_images(program, "MAINICON") == icon
    version = program.resource(pe.RT_VERSION, 1)
    assert version is not None and b"\xbd\x04\xef\xfe" in version
    assert "moviesaver".encode("utf-16-le") in version
    # The header agrees with the file: its checksum, and an image size that covers every section.
    pe_at = struct.unpack_from("<I", data, 0x3C)[0]
    checksum_at = pe_at + 24 + 64
    assert struct.unpack_from("<I", data, checksum_at)[0] == pe_checksum(data, checksum_at)
    size_of_image, = struct.unpack_from("<I", data, pe_at + 24 + 56)
    count, = struct.unpack_from("<H", data, pe_at + 6)
    optional_size, = struct.unpack_from("<H", data, pe_at + 20)
    for i in range(count):
        vsize, va = struct.unpack_from("<II", data, pe_at + 24 + optional_size + 40 * i + 8)
        assert va + vsize <= size_of_image
    assert read(os.path.join(made, exe[:-4] + ".scr")) == data


def test_without_a_prebuilt_windows_program_the_linux_one_is_made_and_the_reason_said(video):
    with temporary_folder("make-saver-linux-only-", 0o755) as folder:
        only_linux, out, tmp = (os.path.join(folder, name) for name in ("programs", "out", "tmp"))
        os.mkdir(only_linux)
        os.mkdir(tmp)
        os.symlink(TEMPLATES["moviesaver-template"], os.path.join(only_linux, "moviesaver-template"))
        result = run_make_saver([video, "-o", out, "--name", NAME], folder, only_linux, tmp)
        assert result.returncode == 0, result.stderr
        assert sorted(os.listdir(out)) == [NAME, f"{NAME}.mpg"]
        assert (f"make-saver: no Windows program: there is no prebuilt Windows program in {only_linux} "
                f"(scripts/make-saver.sh builds it where mingw-w64 is installed: scripts/deps.sh windows)"
                ) in result.stderr.splitlines()
        # Asked for the Windows program alone, there is nothing to make: one line, nothing left.
        result = run_make_saver([video, "-o", os.path.join(folder, "none"), "--for", "windows"], folder, only_linux,
                                tmp)
        assert result.returncode == 1 and len(result.stderr.strip().splitlines()) == 1
        assert result.stderr.startswith("make-saver: no program can be made: there is no prebuilt Windows program")
        assert not os.path.exists(os.path.join(folder, "none"))


# --- the user's files at the output's names ---------------------------------------------------------
def place_the_video(out, video):
    shutil.copy(video, os.path.join(out, f"{NAME}.mpg"))
    return os.path.join(out, f"{NAME}.mpg")


def place_a_file(out, video):
    with open(os.path.join(out, f"{NAME}.mpg"), "w") as f:
        f.write("the user's own notes\n")
    return video


# case: (what is put at NAME.mpg first, what the movie is called after, what is said)
KEPT = {
    "the-video-itself": (place_the_video, f"{NAME}-2.mpg", "is the video itself: it is kept"),
    "another-file": (place_a_file, f"{NAME}-2.mpg", "is not a movie make-saver made for these programs"),
}


@pytest.mark.parametrize("case", sorted(KEPT))
def test_a_file_at_the_movies_name_that_make_saver_did_not_make_is_kept(case, video, programs):
    put, movie_name, said = KEPT[case]
    with temporary_folder("make-saver-kept-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(out)
        os.mkdir(tmp)
        source = put(out, video)
        before = os.stat(os.path.join(out, f"{NAME}.mpg"))
        kept = read(os.path.join(out, f"{NAME}.mpg"))
        result = run_make_saver([source, "-o", out, "--name", NAME, "--for", "linux"], folder, programs, tmp)
        assert result.returncode == 0, result.stderr
        assert said in result.stderr and movie_name in result.stderr
        after = os.stat(os.path.join(out, f"{NAME}.mpg"))
        assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
        assert read(os.path.join(out, f"{NAME}.mpg")) == kept
        assert fill_program.read_elf_movie(os.path.join(out, NAME))[1] == os.path.getsize(os.path.join(out, movie_name))
        assert sorted(os.listdir(out)) == sorted([NAME, f"{NAME}.mpg", movie_name])


def test_a_movie_of_an_earlier_run_is_replaced_under_its_own_name(video, programs):
    with temporary_folder("make-saver-again-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(tmp)
        for _ in range(2):
            result = run_make_saver([video, "-o", out, "--name", NAME, "--for", "linux"], folder, programs, tmp)
            assert result.returncode == 0, result.stderr
        assert sorted(os.listdir(out)) == [NAME, f"{NAME}.mpg"]
        assert "kept" not in result.stderr


# --- failures: one line, status 1, nothing left -----------------------------------------------------
def folder_at_the_name(out, folder):
    os.makedirs(os.path.join(out, NAME))
    return [], f"{NAME} is a folder: the program cannot take its name"


def name_too_long(out, folder):
    return ["--name", "n" * 300], "is too long: 300 characters"


def small_disk(size, message):
    def make(out, folder):
        os.mkdir(out)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", out], check=True)
        # The Video-CD stream, whose size is known whatever the picture: 176,400 bytes a second.
        return ["--size", "vcd"], message
    return make


FAILURES = {
    "a-folder-at-a-programs-name": folder_at_the_name,
    "a-name-of-300-characters": name_too_long,
    # The movie (about 520 kB) does not fit: the disk fills up while it is written.
    "a-full-disk": small_disk("256k", "ran out of space for the movie"),
    # The movie fits, the program beside it (another 850 kB) would not: known before it is written.
    "too-little-room-for-the-programs": small_disk("1m", "not enough room in"),
}


@pytest.mark.parametrize("case", sorted(FAILURES))
def test_a_place_that_cannot_take_the_programs_is_one_line_and_leaves_nothing(case, video, programs):
    disk = FAILURES[case].__name__ == "make"
    if disk and os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    with temporary_folder("make-saver-fail-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(tmp)
        args, message = FAILURES[case](out, folder)
        try:
            before = sorted(os.listdir(out)) if os.path.exists(out) else None
            result = run_make_saver([video, "-o", out, "--name", NAME, "--for", "linux", *args], folder, programs,
                                    tmp)
            # Besides the progress of a conversion that went well, one line.
            lines = [line for line in result.stderr.strip().splitlines()
                     if not line.startswith(("converting", "make-saver: the movie runs"))]
            assert result.returncode == 1, result.stderr
            assert result.stdout == ""
            assert len(lines) == 1 and lines[0].startswith("make-saver: ") and message in lines[0], result.stderr
            assert (sorted(os.listdir(out)) if os.path.exists(out) else None) == before
            assert os.listdir(tmp) == []
        finally:
            if disk:
                subprocess.run(["umount", out], check=False)


# make-saver with the movie's check made to fail, as a movie the layout cannot carry would; the
# programs are filled while the check runs, so they must go with it.
FAILING_CHECK = """
import sys
import check_movie
import make_saver


def failing(data, verbose, layout):
    raise check_movie.Violation("pack 7 (byte 14336): a planted fault")


check_movie.check = failing
sys.argv[0] = "make-saver"
sys.exit(make_saver.main())
"""


def test_a_movie_that_fails_its_check_makes_no_programs_and_says_so_in_one_line(video, programs):
    with temporary_folder("make-saver-check-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, MOVIESAVER_PROGRAMS=programs, TMPDIR=tmp,
                   PYTHONPATH=os.path.join(REPO, "maker"))
        result = subprocess.run(["/usr/bin/python3", "-c", FAILING_CHECK, video, "-o", out, "--name", NAME,
                                 "--for", targets(programs)], cwd=folder, env=env, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=300)
        lines = [line for line in result.stderr.strip().splitlines() if not line.startswith("converting")]
        assert result.returncode == 1, result.stderr
        assert lines == ["make-saver: the converted movie does not fit the player's layout: pack 7 (byte 14336): "
                         "a planted fault"], result.stderr
        assert not os.path.exists(out) and os.listdir(tmp) == []


def test_of_two_runs_into_one_folder_at_once_the_second_is_refused_in_one_line(video, programs):
    with temporary_folder("make-saver-two-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, MOVIESAVER_PROGRAMS=programs, TMPDIR=tmp)
        # The same programs into the same folder: a conversion takes longer than a start, so they overlap.
        runs = [subprocess.Popen([MAKE_SAVER, video, "-o", out, "--name", NAME, "--for", "linux", "--screen", screen],
                                 cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for screen in ("16:9", "4:3")]
        results = [(run.wait(300), *run.communicate()) for run in runs]
        assert sorted(code for code, _, _ in results) == [0, 1], results
        (_, made, _), = [r for r in results if r[0] == 0]
        (_, stdout, stderr), = [r for r in results if r[0] == 1]
        assert stdout == "" and stderr.strip().splitlines() == [
            f"make-saver: another make-saver run is making programs in {out}; wait for it to end, "
            f"or choose another folder with -o"], stderr
        # The folder holds the set the successful run listed.
        assert sorted(os.listdir(out)) == [NAME, f"{NAME}.mpg"]
        assert os.path.join(out, NAME) in made
        movie_size = os.path.getsize(os.path.join(out, f"{NAME}.mpg"))
        assert fill_program.read_elf_movie(os.path.join(out, NAME))[1] == movie_size
        assert os.listdir(tmp) == []


def test_runs_that_make_one_output_folder_at_once_all_get_it():
    # Two runs may both find the folder missing; the one that loses the race to make it still uses it.
    with temporary_folder("make-saver-race-", 0o755) as folder:
        for attempt in range(20):
            out = os.path.join(folder, str(attempt), "a", "b")
            start, results = threading.Barrier(4), []

            def prepare():
                start.wait()
                try:
                    make_saver.prepare_output(out)
                    results.append("ok")
                except make_saver.ConvertError as e:
                    results.append(str(e))
            threads = [threading.Thread(target=prepare) for _ in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert results == ["ok"] * 4 and os.listdir(out) == []


def catches(pid, signum):
    """Whether the process has its own handler for the signal (the launcher's shell has set its trap)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            caught = [line.split()[1] for line in f if line.startswith("SigCgt:")][0]
    except (OSError, IndexError):
        return False
    return bool(int(caught, 16) & (1 << (signum - 1)))


@pytest.mark.parametrize("delay", [0.0, 0.05, 0.1, 0.15, 0.2])
def test_an_interrupt_in_the_first_fifth_of_a_second_is_one_line_and_leaves_nothing(delay, video, programs):
    with temporary_folder("make-saver-early-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, MOVIESAVER_PROGRAMS=programs, TMPDIR=tmp)
        proc = subprocess.Popen([MAKE_SAVER, video, "-o", out, "--for", "linux"], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # From the moment the program can take a signal at all: its first statement.
            wait_for(lambda: catches(proc.pid, signal.SIGINT) or proc.poll() is not None, 10, "the start")
            time.sleep(delay)  # the moment of the interrupt is the case itself
            proc.send_signal(signal.SIGINT)
            stdout, stderr = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        assert proc.returncode == 130, stderr
        assert stdout == ""
        assert stderr.strip().splitlines()[-1].startswith("make-saver: interrupted"), stderr
        assert all(line.startswith(("make-saver: ", "converting")) for line in stderr.strip().splitlines()), stderr
        assert not os.path.exists(out)
        assert os.listdir(tmp) == []
        wait_for(lambda: not processes_using(tmp), 30, "its processes to end")


def test_an_interrupt_during_the_try_out_says_the_programs_are_there(video, programs):
    with temporary_folder("make-saver-preview-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(tmp)
        err = os.path.join(folder, "stderr")
        env = dict(os.environ, MOVIESAVER_PROGRAMS=programs, TMPDIR=tmp)
        with open(err, "w") as stderr:
            proc = subprocess.Popen([MAKE_SAVER, video, "-o", out, "--name", NAME, "--for", "linux", "--preview"],
                                    cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=stderr)
        try:
            def trying():
                with open(err) as f:
                    return "trying the Linux program out" in f.read() or proc.poll() is not None
            wait_for(trying, 120, "the try-out to start")
            proc.send_signal(signal.SIGINT)
            assert proc.wait(60) == 130
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        with open(err) as f:
            last = f.read().strip().splitlines()[-1]
        assert last == f"make-saver: interrupted (SIGINT) during the try-out; the programs are made and in {out}/"
        assert {NAME, f"{NAME}.mpg"} <= set(os.listdir(out))
        assert not [n for n in os.listdir(out) if n.startswith(".make-saver-")]
        wait_for(lambda: not processes_using(out), 30, "the try-out's processes to end")
