"""The child processes of a run of the movie tools (ffmpeg, the try-out), started, waited for and
cleaned up in one place, so that an interrupted run ends them all."""
import contextlib
import ctypes
import os
import signal
import subprocess

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _ends_with_parent(parent):
    """In the child before it runs its program: SIGTERM when the maker dies, killed outright or not
    (its own process group takes no signal meant for the maker's)."""
    def ends():
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        if os.getppid() != parent:  # it died before that
            os._exit(1)
    return ends


class Children:
    """Each child runs in a process group of its own, so that ending it ends what it started too, and
    ends when the maker does. They are started from the maker's main thread: the kernel ties a child
    to the thread that started it."""

    def __init__(self):
        self.running = []

    @contextlib.contextmanager
    def started(self, command, **kwargs):
        """The child, running while the block reads from it; waited for when the block ends. A block
        left by an exception leaves it to end_all()."""
        proc = subprocess.Popen(command, start_new_session=True, preexec_fn=_ends_with_parent(os.getpid()), **kwargs)
        self.running.append(proc)
        yield proc
        proc.wait()
        self.running.remove(proc)

    def run(self, command, **kwargs):
        """Runs a child to its end; its exit status."""
        with self.started(command, **kwargs) as proc:
            pass
        return proc.returncode

    def end_all(self):
        """Asks them to end (SIGTERM, so that they clean up after themselves), then makes them."""
        for proc in self.running:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except OSError:
                pass
        for proc in self.running:
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except OSError:
                    pass
                proc.wait()
        self.running.clear()
