"""The Windows executables as files: format, the DLLs they need, and the resources they carry."""
import os

import pytest

import pe
from conftest import need_windows
from harness import REPO
from wine import WIN32_BUILD, WIN64_BUILD, windows_binary

pytestmark = pytest.mark.windows

RESOURCES = os.path.join(REPO, "resources")

# DLLs that come with every Windows; the C and C++ runtimes are linked in, so no libstdc++, libgcc or
# winpthread DLL may be asked for.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "winmm.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "shlwapi.dll", "version.dll", "ntdll.dll",
    "msvcrt.dll", "ucrtbase.dll",
}


def is_system_dll(name):
    # The universal C runtime is reached through its API sets.
    return name in SYSTEM_DLLS or name.startswith("api-ms-win-crt-") or name.startswith("api-ms-win-core-")


BUILDS = {
    # The program shipped for Windows: 32-bit, Intel 80386.
    "win32": (WIN32_BUILD, pe.MACHINE_I386, pe.PE32),
    # The same program for x86-64, the one the end-to-end tests run under Wine.
    "win64": (WIN64_BUILD, pe.MACHINE_AMD64, pe.PE32_PLUS),
}


@pytest.fixture(params=sorted(BUILDS))
def build(request):
    need_windows(request.param)
    return BUILDS[request.param]


def test_the_program_is_a_windows_gui_executable_for_its_processor(build):
    folder, machine, magic = build
    exe = pe.PE(windows_binary("moviesaver", folder))
    assert (exe.machine, exe.magic) == (machine, magic)
    assert exe.subsystem == pe.SUBSYSTEM_GUI


def test_it_imports_only_dlls_every_windows_has(build):
    folder = build[0]
    imported = pe.PE(windows_binary("moviesaver", folder)).imported_dlls()
    assert [name for name in imported if not is_system_dll(name)] == []
    # Windows and the multimedia device come from the system.
    assert {"kernel32.dll", "user32.dll", "winmm.dll"} <= set(imported)


def test_it_follows_the_display_s_power_and_never_keeps_the_display_awake(build):
    """It asks to be told when the display goes off or on, and names no call that holds the display on
    (SetThreadExecutionState with ES_DISPLAY_REQUIRED, a power request), neither as an import nor for
    looking up at run time."""
    with open(windows_binary("moviesaver", build[0]), "rb") as f:
        data = f.read()
    assert b"RegisterPowerSettingNotification" in data
    for call in (b"SetThreadExecutionState", b"PowerCreateRequest", b"PowerSetRequest"):
        assert call not in data, f"the program names {call.decode()}"


def test_it_carries_the_movie_the_icon_and_a_version(build):
    folder = build[0]
    exe = pe.PE(windows_binary("moviesaver", folder))
    with open(os.path.join(RESOURCES, "movie.mpg"), "rb") as f:
        movie = f.read()
    carried = exe.resource("MPEG", "SRC1")
    assert carried is not None, "no resource SRC1 of type MPEG"
    assert len(carried) == 14_139_216 and carried == movie

    with open(os.path.join(RESOURCES, "mainicon.ico"), "rb") as f:
        icon = pe.icon_images(f.read())
    assert pe.group_icon_images(exe, "MAINICON") == icon
    assert [image[:2] for image in icon] == [(32, 32)]

    version = exe.resource(pe.RT_VERSION, 1)
    assert version is not None and b"\xbd\x04\xef\xfe" in version, "no version resource"


@pytest.mark.parametrize("name, movie", [("moviesaver-clip", "clip.mpg"), ("moviesaver-soak", "clip1s.mpg"),
                                         ("moviesaver-damaged", "damaged.mpg")])
def test_the_test_builds_carry_their_own_movies(name, movie):
    need_windows("win64")
    exe = pe.PE(windows_binary(name, WIN64_BUILD))
    with open(os.path.join(RESOURCES, movie), "rb") as f:
        assert exe.resource("MPEG", "SRC1") == f.read()


def test_the_screen_saver_file_is_the_same_program(build):
    # Windows installs and runs a screen saver by the .scr name; the build makes it beside the program.
    folder = build[0]
    with open(windows_binary("moviesaver", folder), "rb") as exe, open(os.path.join(folder, "moviesaver.scr"),
                                                                         "rb") as scr:
        assert scr.read() == exe.read()
