"""make-saver killed outright, as the kernel's out-of-memory killer kills: its whole process group at
each step of a run, or its launcher alone. The folders a run killed so leaves (in the temporary folder
and in the output folder) the next run removes, and nothing else; a maker whose launcher is killed
ends, and cleans up after itself."""
import os
import select
import signal
import subprocess
import time

import pytest

from harness import temporary_folder, wait_for
from maker import MAKE_SAVER, ffmpeg, prebuilt_programs, processes_using

import make_saver

pytestmark = pytest.mark.plain_build_only

NAME = "Clip"
TARGETS = {"linux": ("moviesaver-template", [NAME]),
           "windows": ("moviesaver-template-32.exe", [f"{NAME}.exe", f"{NAME}.scr"]),
           "windows64": ("moviesaver-template-64.exe", [f"{NAME}-64.exe", f"{NAME}-64.scr"])}
# Where in a run it is killed: when its progress shows a line that starts so.
STEPS = {"converting": tuple(f"converting: {n}%," for n in range(100)),
         "laying out": "converting: laying out the movie",
         "checking": "converting: checking the movie",
         "filling": "converting: putting the movie into the programs"}


@pytest.fixture(scope="module")
def programs():
    with prebuilt_programs() as folder:
        yield folder


@pytest.fixture(scope="module")
def video():
    """Detailed enough that its conversion shows its progress on the way."""
    with temporary_folder("make-saver-video-", 0o755) as folder:
        path = os.path.join(folder, "clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=20", "-f", "lavfi", "-i",
               "sine=f=440:d=20:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
               "-c:a", "aac", path)
        yield path


def what_is_made(programs):
    """The --for list of the programs there are templates of, and the files the output gets."""
    have = [t for t, (template, _) in TARGETS.items() if os.path.exists(os.path.join(programs, template))]
    return ",".join(have), sorted([f"{NAME}.mpg"] + [n for t in have for n in TARGETS[t][1]])


def start(video, programs, out, tmp, cwd):
    env = dict(os.environ, MOVIESAVER_PROGRAMS=programs, TMPDIR=tmp)
    return subprocess.Popen([MAKE_SAVER, video, "-o", out, "--name", NAME, "--for", what_is_made(programs)[0]],
                            cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)


def until_line(proc, prefix, timeout=120):
    """Reads the run's progress until a line starts with prefix (or one of them); what it said so far."""
    said, deadline = b"", time.monotonic() + timeout
    prefix = tuple(p.encode() for p in ((prefix,) if isinstance(prefix, str) else prefix))
    while not any(line.startswith(prefix) for line in said.split(b"\n")[:-1]):
        left = deadline - time.monotonic()
        assert left > 0, f"no line {prefix!r} in {said.decode()!r}"
        if select.select([proc.stderr], [], [], left)[0]:
            piece = os.read(proc.stderr.fileno(), 65536)
            assert piece, f"the run ended before {prefix!r}: {said.decode()!r}"
            said += piece
    return said.decode()


def left_by_runs(folder, prefix):
    return [n for n in os.listdir(folder) if n.startswith(prefix)] if os.path.isdir(folder) else []


@pytest.mark.parametrize("step", list(STEPS))
def test_a_run_whose_group_is_killed_at_any_step_leaves_nothing_after_the_next_run(step, video, programs):
    with temporary_folder("make-saver-killed-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(tmp)
        proc = start(video, programs, out, tmp, folder)
        try:
            until_line(proc, STEPS[step])
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(30)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            proc.stderr.close()
        # Its children (ffmpeg) end with it, and its folders stay, as nothing of it could remove them.
        wait_for(lambda: not processes_using(tmp) and not processes_using(out), 30, "the killed run's processes")
        assert left_by_runs(tmp, "make-saver-") and left_by_runs(out, ".make-saver-")
        # Folders of the same kind whose run lives on (this test's process), and others' folders, stay.
        alive = os.path.join(tmp, f"make-saver-{os.getpid()}-{make_saver.started(os.getpid())}-running")
        others = os.path.join(tmp, "make-saver-notes")
        for path in (alive, others):
            os.mkdir(path)

        again = start(video, programs, out, tmp, folder)
        try:
            _, said = again.communicate(timeout=300)
        finally:
            if again.poll() is None:
                os.killpg(again.pid, signal.SIGKILL)
                again.wait()
        assert again.returncode == 0, said
        # After the conversion's progress ends, each step that follows says so.
        lines = said.decode().splitlines()
        after = lines[lines.index("converting: 100%") + 1:]
        assert after[:3] == [STEPS[s] + " ..." for s in ("laying out", "checking", "filling")], said
        assert sorted(os.listdir(out)) == what_is_made(programs)[1]
        assert sorted(os.listdir(tmp)) == sorted([os.path.basename(alive), os.path.basename(others)])


def test_a_maker_whose_launcher_is_killed_ends_and_cleans_up(video, programs):
    with temporary_folder("make-saver-orphan-", 0o755) as folder:
        out, tmp = os.path.join(folder, "out"), os.path.join(folder, "tmp")
        os.mkdir(tmp)
        proc = start(video, programs, out, tmp, folder)
        try:
            said = until_line(proc, STEPS["converting"])
            proc.kill()  # the launcher's shell alone
            proc.wait(30)
            wait_for(lambda: not processes_using(tmp) and not processes_using(out), 30, "the maker to end")
            while piece := os.read(proc.stderr.fileno(), 65536):
                said += piece.decode()
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.stderr.close()
        assert said.strip().splitlines()[-1] == "make-saver: interrupted (SIGTERM); nothing was made", said
        assert not os.path.exists(out)
        assert os.listdir(tmp) == []
