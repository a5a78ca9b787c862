"""The child processes of a run of the movie tools (ffmpeg, the try-out), started, waited for and
cleaned up in one place, so that an interrupted run ends them all."""
import contextlib
import os
import signal
import subprocess


class Children:
    """Each child runs in a process group of its own, so that ending it ends what it started too."""

    def __init__(self):
        self.running = []

    @contextlib.contextmanager
    def started(self, command, **kwargs):
        """The child, running while the block reads from it; waited for when the block ends. A block
        left by an exception leaves it to end_all()."""
        proc = subprocess.Popen(command, start_new_session=True, **kwargs)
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
