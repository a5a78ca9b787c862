import shutil

import pytest

from harness import Player, PulseServer, XServer, temporary_folder
from screens import TwoMonitorServer
from wine import (OPTIONAL, WIN32_BUILD, Wine32Prefix, WinePlayer, WinePrefix, missing_for_windows_tests,
                  windows_binary)


def pytest_configure(config):
    config.addinivalue_line("markers", "plain_build_only: long runs and valgrind, left out of the sanitizer pass")
    config.addinivalue_line("markers", "windows: the Windows build, run under Wine; left out of the sanitizer pass")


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
    with temporary_folder("moviesaver-run-", 0o755) as path:
        yield path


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


def need_windows(*needs):
    """Fails a Windows test whose build or tools are missing, or skips it where that is allowed."""
    missing = missing_for_windows_tests(*needs)
    if missing:
        if OPTIONAL:
            pytest.skip(missing)
        pytest.fail(f"{missing}; set MOVIESAVER_WIN_OPTIONAL=1 to skip the Windows tests without a Windows build")


@pytest.fixture(scope="session")
def wine_prefix():
    need_windows("wine", "win64")
    prefix = WinePrefix()
    yield prefix
    prefix.close()


def started_in(prefix, arguments=lambda kwargs: kwargs):
    """Starts Windows programs in a prefix; afterwards every one is ended, and so is everything else
    of the prefix, its wineserver included, so that the next test starts on its own display afresh."""
    started = []

    def start(xserver, **kwargs):
        player = WinePlayer(xserver, prefix, **arguments(kwargs))
        started.append(player)
        return player

    yield start
    for player in started:
        player.stop()
    prefix.end_programs()


@pytest.fixture
def wine(wine_prefix):
    """Starts the 64-bit build's programs under Wine."""
    yield from started_in(wine_prefix)


@pytest.fixture(scope="session")
def wine32_prefix():
    """A prefix of its own for the 32-bit build, so that the 64-bit tests' prefix stays as it is."""
    need_windows("wine", "wine32", "win32-tests")
    prefix = Wine32Prefix()
    yield prefix
    prefix.close()


@pytest.fixture
def wine32(wine32_prefix):
    """Starts the 32-bit build's programs (by name) under 32-bit Wine."""
    def program_of_the_32_bit_build(kwargs):
        kwargs.setdefault("exe", windows_binary(kwargs.pop("name", "moviesaver-clip"), WIN32_BUILD))
        return kwargs

    yield from started_in(wine32_prefix, program_of_the_32_bit_build)


@pytest.fixture
def two_monitors():
    if shutil.which("Xorg") is None or shutil.which("xrandr") is None:
        pytest.fail("Xorg or xrandr is not installed (scripts/deps.sh test installs them)")
    server = TwoMonitorServer()
    yield server
    server.close()
