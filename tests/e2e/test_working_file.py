"""Whatever stands at the working file's name is never written through, and only this copy's own
file is deleted at the end."""
import filecmp
import os
import shutil
import signal
import tempfile

import pytest

from harness import CLIP, MOVIE, WORKING_FILE, binary, dismiss_and_close, movie_shows, wait_for, working_file


def playing(xserver, player):
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")


def open_copy(pid, name=WORKING_FILE):
    """The path under /proc of the working file the process holds open."""
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.path.basename(os.readlink(os.path.join(fd_dir, fd)).replace(" (deleted)", "")) == name:
                return os.path.join(fd_dir, fd)
        except OSError:
            continue
    return None


def test_a_hard_link_keeps_the_users_file(xserver, launch, workdir):
    users_dir = tempfile.mkdtemp(prefix="moviesaver-user-", dir=os.path.dirname(workdir))
    users_file = os.path.join(users_dir, "letter.txt")
    try:
        with open(users_file, "w") as f:
            f.write("the user's own words")
        os.link(users_file, working_file(workdir))
        player = launch(xserver, cwd=workdir)
        playing(xserver, player)
        assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
        player.proc.send_signal(signal.SIGTERM)
        assert player.wait_exit() == 0
        with open(users_file) as f:
            assert f.read() == "the user's own words"
        assert os.listdir(workdir) == []
    finally:
        shutil.rmtree(users_dir, ignore_errors=True)


def test_a_fifo_at_the_name_is_replaced_without_blocking(xserver, launch, workdir):
    os.mkfifo(working_file(workdir))
    player = launch(xserver, cwd=workdir)
    playing(xserver, player)
    assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
    xserver.key("space")
    assert player.wait_exit() == 0
    assert os.listdir(workdir) == []


def test_copies_under_other_names_each_play_and_delete_only_their_own_file(xserver, launch, workdir):
    # Another name is another title: the single-copy check lets both play, in the same directory.
    exe_dir = tempfile.mkdtemp(prefix="moviesaver-exe-")
    try:
        other = os.path.join(exe_dir, "othersaver")
        shutil.copy(binary("moviesaver-clip"), other)
        first = launch(xserver, cwd=workdir)
        playing(xserver, first)
        first_file = open_copy(first.pid)
        second = launch(xserver, cwd=workdir, exe=other)
        wait_for(lambda: open_copy(second.pid), 20, "the second copy to play its file")
        # The first copy's file was not truncated or rewritten under it.
        assert filecmp.cmp(first_file, CLIP, shallow=False)
        assert first.running()

        # The first to end leaves the other's file, which it is still playing.
        first.proc.send_signal(signal.SIGTERM)
        assert first.wait_exit() == 0
        assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
        assert second.running()
        second.proc.send_signal(signal.SIGTERM)
        assert second.wait_exit() == 0
        assert os.listdir(workdir) == []
    finally:
        shutil.rmtree(exe_dir, ignore_errors=True)


def test_a_file_size_limit_is_a_stream_write_error_and_leaves_no_partial_file(xserver, launch, workdir):
    # As `ulimit -f 1000` does: 1,000 blocks of 1 KiB, far less than the movie.
    player = launch(xserver, cwd=workdir, exe="prlimit", args=["--fsize=1024000", "--", binary("moviesaver")])
    wait_for(lambda: "Stream write error" in player.stderr(), 20, "the failure report")
    assert (f'moviesaver: Stream write error: "{WORKING_FILE}" could not be written. File too large.\n'
            in player.stderr())
    assert os.listdir(workdir) == []
    dismiss_and_close(xserver, player, "moviesaver")
    assert os.listdir(workdir) == []


@pytest.fixture
def shared_dir():
    """A directory anyone may write, where each may replace only their own files (like /tmp)."""
    path = tempfile.mkdtemp(prefix="moviesaver-shared-")
    os.chmod(path, 0o1777)
    registry = tempfile.mkdtemp(prefix="moviesaver-registry-")
    os.chmod(registry, 0o777)
    yield path, registry
    shutil.rmtree(path, ignore_errors=True)
    shutil.rmtree(registry, ignore_errors=True)


def check_refused_and_kept(xserver, launch, folder, registry, content):
    """Run by the unprivileged user in folder, the program reports that it may not write the file at
    the working file's name, and leaves it as it was, with nothing beside it."""
    player = launch(xserver, cwd=folder, user=65534, env={"GST_REGISTRY": os.path.join(registry, "registry.bin")})
    wait_for(lambda: "Cannot create file" in player.stderr(), 20, "the failure report")
    assert f'moviesaver-clip: Cannot create file "{WORKING_FILE}". Permission denied.\n' in player.stderr()
    dismiss_and_close(xserver, player, "moviesaver-clip")
    with open(working_file(folder)) as f:
        assert f.read() == content
    assert os.listdir(folder) == [WORKING_FILE]


@pytest.mark.skipif(os.geteuid() != 0, reason="running the program as another user needs root")
def test_someone_elses_file_at_the_name_is_reported_and_left_alone(xserver, launch, shared_dir):
    path, registry = shared_dir
    with open(working_file(path), "w") as f:
        f.write("someone else's file")
    # This user may not write it, so it is not replaced.
    check_refused_and_kept(xserver, launch, path, registry, "someone else's file")


@pytest.mark.skipif(os.geteuid() != 0, reason="running the program as another user needs root")
def test_the_users_own_read_only_file_is_kept_and_reported(xserver, launch, shared_dir):
    _, registry = shared_dir
    home = tempfile.mkdtemp(prefix="moviesaver-home-")
    try:
        os.chown(home, 65534, 65534)
        os.chmod(home, 0o755)
        own = working_file(home)
        with open(own, "w") as f:
            f.write("the user's own notes, kept read-only")
        os.chown(own, 65534, 65534)
        os.chmod(own, 0o444)
        check_refused_and_kept(xserver, launch, home, registry, "the user's own notes, kept read-only")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def test_a_copy_killed_while_it_writes_leaves_no_partial_file(xserver, launch, workdir):
    movie = MOVIE
    for _ in range(10):
        player = launch(xserver, cwd=workdir, name="moviesaver")
        # Killed the moment anything shows in the folder: while it is still being written, if it
        # shows before it is complete.
        seen = wait_for(lambda: os.listdir(workdir) or not player.running(), 20, "the working file", interval=0.0002)
        player.proc.send_signal(signal.SIGKILL)
        player.proc.wait()
        assert seen == [WORKING_FILE] and set(os.listdir(workdir)) == {WORKING_FILE}
        assert filecmp.cmp(working_file(workdir), movie, shallow=False)
        os.unlink(working_file(workdir))
