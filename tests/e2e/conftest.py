import os
import shutil
import tempfile

import pytest

from harness import Player, PulseServer, XServer


def pytest_configure(config):
    config.addinivalue_line("markers", "plain_build_only: long runs and valgrind, left out of the sanitizer pass")


@pytest.fixture
def xserver(request):
    width, height = getattr(request, "param", (1366, 768))
    server = XServer(width, height)
    yield server
    server.close()


@pytest.fixture(scope="session")
def pulse():
    server = PulseServer()
    yield server
    server.close()


@pytest.fixture
def workdir():
    path = tempfile.mkdtemp(prefix="moviesaver-run-")
    os.chmod(path, 0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def launch():
    """Starts a program; every one started is ended and cleaned up afterwards, whatever the outcome."""
    started = []

    def start(xserver, **kwargs):
        player = Player(xserver, **kwargs)
        started.append(player)
        return player

    yield start
    for player in started:
        player.stop()
