"""The program's own file, which carries the movie: however the program was started, whoever runs it
and wherever the file lies."""
import contextlib
import os
import pwd
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import pytest

from harness import binary, dismiss_and_close, movie_shows, panel_signature, wait_for
from hosts import HostWindow, picture_fills

PROGRAM = "moviesaver-clip"


def throwaway_user():
    """A user id that no account on this machine has: the program runs as nobody it could harm."""
    taken = {entry.pw_uid for entry in pwd.getpwall()}
    return next(uid for uid in range(61000, 65000) if uid not in taken)


def as_user(uid, command):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"] + command


@contextlib.contextmanager
def program_copy(mode=0o755):
    """A copy of the program in a folder anyone may enter, with the given permissions."""
    folder = tempfile.mkdtemp(prefix="moviesaver-own-")
    try:
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, PROGRAM)
        shutil.copyfile(binary(PROGRAM), copy)
        os.chmod(copy, mode)
        yield copy
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def open_folder():
    """A working folder and a GStreamer registry folder that any user may write."""
    folders = [tempfile.mkdtemp(prefix=prefix) for prefix in ("moviesaver-run-", "moviesaver-registry-")]
    for folder in folders:
        os.chmod(folder, 0o777)
    yield folders[0], os.path.join(folders[1], "registry.bin")
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)


def interpreter(path):
    """The dynamic loader that a 64-bit program names (its PT_INTERP)."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
        if kind == 3:
            with open(path, "rb") as f:
                f.seek(offset)
                return f.read(size).rstrip(b"\0").decode()
    raise AssertionError(f"{path} names no loader")


def proc_can_be_hidden():
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs none /proc && ! test -e /proc/self"], capture_output=True)
    return probe.returncode == 0


def plays_then_ends(xserver, player, workdir, host):
    if host:
        picture_fills(xserver, host)
        player.proc.send_signal(signal.SIGTERM)
    else:
        bounds = player.panel_bounds()
        wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
        xserver.key("space")
    assert player.wait_exit() == 0, player.stderr()
    assert player.stderr() == "" and os.listdir(workdir) == []


# Started through the dynamic loader (the way round a noexec mount), the system's link to the
# program names the loader; without /proc there is no link at all. The program finds its own file
# by the name it was started by, and its arguments where the C library hands them over.
@pytest.mark.parametrize("where", ["full screen", "in a host's window"])
@pytest.mark.parametrize("start", ["through the loader",
                                   # The sanitizers' runtime reads /proc itself.
                                   pytest.param("without /proc", marks=pytest.mark.plain_build_only)])
def test_it_finds_its_own_file_however_it_was_started(xserver, launch, workdir, start, where):
    with program_copy() as copy:
        host = HostWindow(xserver, 30, 30, 400, 300) if where == "in a host's window" else None
        command = [copy] + (["--window-id", hex(host.id)] if host else [])
        if start == "through the loader":
            exe, args = interpreter(copy), command
        else:
            if os.geteuid() != 0 or not proc_can_be_hidden():
                pytest.skip("hiding /proc takes root and a mount namespace of its own")
            exe, args = "unshare", ["-m", "--propagation", "private", "sh", "-c",
                                    'mount -t tmpfs none /proc && exec "$@"', "sh"] + command
        player = launch(xserver, cwd=workdir, exe=exe, args=args)
        if not host:
            # It calls itself by its own name, not the loader's.
            wait_for(lambda: xserver.windows_named(PROGRAM), 20, "the window under the program's own title")
        plays_then_ends(xserver, player, workdir, host)


# The sanitizers cannot read such a program either, to name what they report.
@pytest.mark.plain_build_only
@pytest.mark.skipif(os.geteuid() != 0, reason="running the program as another user needs root")
def test_a_program_its_user_may_run_but_not_read_says_so_in_one_line(xserver, launch, open_folder):
    workdir, registry = open_folder
    with program_copy(0o711) as copy:
        player = launch(xserver, cwd=workdir, exe="setpriv", env={"GST_REGISTRY": registry},
                        args=as_user(throwaway_user(), [copy])[1:])
        wait_for(lambda: player.stderr(), 20, "the failure report")
        dismiss_and_close(xserver, player, PROGRAM)
        assert player.stderr() == f'{PROGRAM}: The program cannot read its own file "{copy}": Permission denied.\n'
        assert os.listdir(workdir) == []


@pytest.mark.skipif(os.geteuid() != 0, reason="installing the program setuid root needs root")
def test_installed_setuid_root_it_refuses_in_one_line_before_loading_anything(xserver, launch, open_folder):
    workdir, registry = open_folder
    with program_copy(0o4755) as copy:
        if os.statvfs(copy).f_flag & os.ST_NOSUID:
            pytest.skip("the temporary folder is mounted nosuid")
        # GStreamer, once initialised, writes its registry: it never gets that far.
        player = launch(xserver, cwd=workdir, exe="setpriv", env={"GST_REGISTRY": registry},
                        args=as_user(throwaway_user(), [copy])[1:])
        assert player.wait_exit(10) == 1
        assert player.stderr() == (f"{PROGRAM}: refusing to run with rights that are not its user's "
                                   "(installed setuid or setgid)\n")
        assert not os.path.exists(registry)
        assert os.listdir(workdir) == [] and not xserver.windows_named("Form1")


@pytest.fixture
def fuse_folder():
    """A folder seen through a FUSE file system (bindfs) as a network home is: the program's file
    there can be changed through the folder behind it while it runs, which the system cannot refuse.
    Yields the folder behind and the mounted one."""
    if shutil.which("bindfs") is None:
        pytest.fail("bindfs is not installed (scripts/deps.sh test installs it)")
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        pytest.skip("mounting a FUSE file system takes root and /dev/fuse")
    behind, mounted = (tempfile.mkdtemp(prefix=prefix) for prefix in ("moviesaver-behind-", "moviesaver-fuse-"))
    subprocess.run(["bindfs", behind, mounted], check=True, timeout=30)
    try:
        yield behind, mounted
    finally:
        subprocess.run(["fusermount", "-u", "-z", mounted], timeout=30)
        shutil.rmtree(behind, ignore_errors=True)
        with contextlib.suppress(OSError):
            os.rmdir(mounted)


def truncate(path):
    os.truncate(path, 0)


def copy_over(path):
    shutil.copyfile(binary("moviesaver-soak"), path)


def overwrite_in_place(path):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(bytes(range(256)) * (size // 256) + bytes(size % 256))


# A copy in a host's window plays the movie from its own file. Where the file system lets that file
# change under it, a change is the host's business, never a crash: the copy plays on. (The
# sanitizers' runtime reads the program's file for its own reports.)
@pytest.mark.plain_build_only
@pytest.mark.parametrize("change", [truncate, copy_over, overwrite_in_place],
                         ids=["truncated", "copied over", "overwritten in place"])
def test_a_hosted_copy_plays_on_when_its_file_changes_on_a_network_file_system(xserver, launch, workdir, fuse_folder,
                                                                               change):
    behind, mounted = fuse_folder
    # The whole movie: the clip's few blocks are read ahead before the change.
    program = os.path.join(behind, "moviesaver")
    shutil.copyfile(binary("moviesaver"), program)
    os.chmod(program, 0o755)
    host = HostWindow(xserver, 20, 20, 400, 300)
    player = launch(xserver, cwd=workdir, exe=os.path.join(mounted, "moviesaver"), args=["--window-id", hex(host.id)],
                    env={"XDG_RUNTIME_DIR": workdir})
    bounds = picture_fills(xserver, host)
    change(program)
    # FUSE sees the change within a second (its attributes' lifetime), once anyone looks at the file:
    # every page of it the program had not made its own, of the movie or of its code, is then gone.
    watched_until = time.monotonic() + 4
    while time.monotonic() < watched_until:
        os.stat(os.path.join(mounted, "moviesaver"))
        signature = panel_signature(xserver, bounds)
        wait_for(lambda: panel_signature(xserver, bounds) != signature or not player.running(), 5,
                 "the picture to move")
        assert player.running(), player.stderr()
    player.proc.send_signal(signal.SIGTERM)
    assert player.wait_exit() == 0, player.stderr()
    assert player.stderr() == "" and os.listdir(workdir) == []
