"""The embedded movie, its working file, and playback in the panel with the restart at the end."""
import concurrent.futures
import filecmp
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time

import pytest

from harness import (CLIP, WORKING_FILE, RestartWatch, XServer, check_picture_fills_exactly, dismiss_and_close,
                     movie_shows, panel_signature, wait_for, working_file)


def test_working_file_is_the_embedded_stream_over_a_longer_leftover(xserver, launch, workdir):
    with open(working_file(workdir), "wb") as leftover:
        leftover.write(b"\xAA" * (os.path.getsize(CLIP) + 1_000_000))
    player = launch(xserver, cwd=workdir)
    panel_bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, panel_bounds), 20, "the movie on the screen")
    assert filecmp.cmp(working_file(workdir), CLIP, shallow=False)
    player.proc.send_signal(signal.SIGTERM)
    assert player.wait_exit() == 0
    assert not os.path.exists(working_file(workdir))


def test_picture_fills_the_panel_exactly_and_sound_is_heard(xserver, launch, workdir, pulse):
    player = launch(xserver, cwd=workdir, pulse=pulse)
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")

    check_picture_fills_exactly(xserver, bounds)

    assert pulse.record_rms(2.0) > 0.01, "no sound reached the sound server"


# The X server stretches the picture where it draws with a graphics card, the program where it draws
# in software, as this one does. Each way, and each way the server may not help, must still give the
# same picture.
@pytest.mark.parametrize("server, env", [
    pytest.param({}, {"MOVIESAVER_SCALING": "server"}, id="stretched-by-the-server"),
    pytest.param({}, {"MOVIESAVER_SCALING": "program"}, id="scaled-by-the-program"),
    pytest.param({"options": ("-extension", "RENDER")}, {}, id="no-stretching-on-the-server"),
    pytest.param({"options": ("-extension", "MIT-SHM")}, {}, id="no-shared-memory"),
    pytest.param({"options": ("-extension", "MIT-SHM")}, {"MOVIESAVER_SCALING": "server"},
                 id="no-shared-memory-stretched-by-the-server"),
    # A server running as another user may not read the program's memory and refuses it.
    pytest.param({"user": 65534}, {}, id="shared-memory-refused",
                 marks=pytest.mark.skipif(os.geteuid() == 65534, reason="needs a user other than the server's")),
])
def test_picture_fills_the_panel_whatever_the_server_offers(server, env, launch, workdir):
    xserver = XServer(**server)
    player = None
    try:
        player = launch(xserver, cwd=workdir, env=env)
        bounds = player.panel_bounds()
        wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
        check_picture_fills_exactly(xserver, bounds)
        xserver.key("space")
        assert player.wait_exit() == 0
    finally:
        if player:
            player.stop()
        xserver.close()


def test_movie_starts_again_each_time_it_ends(xserver, launch, workdir):
    player = launch(xserver, cwd=workdir)
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")

    RestartWatch(player.pid).wait(3, 30)
    signature = panel_signature(xserver, bounds)
    wait_for(lambda: panel_signature(xserver, bounds) != signature, 5, "the picture still moving")
    assert player.running()


@pytest.fixture
def busy_processor():
    """Two loops that keep both cores busy, as other work on a loaded machine does."""
    loops = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(2)]
    yield
    for loop in loops:
        loop.kill()
        loop.wait()


def test_the_sound_goes_on_after_every_restart_under_load(xserver, launch, workdir, pulse, busy_processor):
    player = launch(xserver, cwd=workdir, pulse=pulse)
    bounds = player.panel_bounds()
    wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
    watch = RestartWatch(player.pid)
    watch.wait(1, 20)
    before = len(watch.times)
    # Six passes of the three-second clip, heard a second at a time: every second has sound.
    recording = concurrent.futures.ThreadPoolExecutor(1)
    levels = recording.submit(pulse.record_levels, 18.0)
    while not levels.done():
        watch.poll()
        time.sleep(0.005)
    recording.shutdown()
    levels = levels.result()
    restarts = len(watch.times) - before
    assert restarts >= 5, f"only {restarts} restarts while the sound was recorded"
    assert min(levels) > 0.01, "seconds without sound: " + ", ".join(f"{level:.3f}" for level in levels)


@pytest.fixture
def unwritable_dir():
    path = tempfile.mkdtemp(prefix="moviesaver-ro-")
    os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    registry = tempfile.mkdtemp(prefix="moviesaver-registry-")
    os.chmod(registry, 0o777)
    yield path, registry
    shutil.rmtree(path, ignore_errors=True)
    shutil.rmtree(registry, ignore_errors=True)


def test_unwritable_directory_reports_the_creation_failure(xserver, launch, unwritable_dir):
    path, registry = unwritable_dir
    player = launch(xserver, cwd=path, user=65534, env={"GST_REGISTRY": os.path.join(registry, "registry.bin")})
    wait_for(lambda: "Cannot create file" in player.stderr(), 20, "the failure report")
    assert f'moviesaver-clip: Cannot create file "{WORKING_FILE}". Permission denied.\n' in player.stderr()
    dismiss_and_close(xserver, player, "moviesaver-clip")
    assert os.listdir(path) == []


@pytest.fixture
def plugins_without():
    """GStreamer's installed plugins but the named ones, with a registry of their own."""
    made = []

    def make(*left_out):
        installed = subprocess.run(["pkg-config", "--variable=pluginsdir", "gstreamer-1.0"], capture_output=True,
                                   text=True, check=True).stdout.strip()
        path = tempfile.mkdtemp(prefix="moviesaver-plugins-")
        made.append(path)
        for name in os.listdir(installed):
            if name.endswith(".so") and name not in left_out:
                os.symlink(os.path.join(installed, name), os.path.join(path, name))
        return {"GST_PLUGIN_SYSTEM_PATH_1_0": path, "GST_REGISTRY_1_0": os.path.join(path, "registry.bin")}

    yield make
    for path in made:
        shutil.rmtree(path, ignore_errors=True)


# Without any MPEG video decoder playbin would go on with the sound alone; without the demuxer
# nothing can be plugged at all. libav is left out too, since it has both.
@pytest.mark.parametrize("left_out, report", [
    (("libgstmpeg2dec.so", "libgstlibav.so"),
     "Your GStreamer installation is missing a plug-in: MPEG-1 Video decoder."),
    (("libgstmpegpsdemux.so", "libgstlibav.so"), "Your GStreamer installation is missing a plug-in."),
])
def test_a_missing_plugin_is_reported(xserver, launch, workdir, plugins_without, left_out, report):
    player = launch(xserver, cwd=workdir, env=plugins_without(*left_out))
    wait_for(lambda: "moviesaver-clip: " in player.stderr(), 30, "the failure report")
    assert player.stderr().endswith(f"moviesaver-clip: {report}\n")
    dismiss_and_close(xserver, player, "moviesaver-clip")


def test_damaged_stream_reports_the_device_error(xserver, launch, workdir):
    player = launch(xserver, name="moviesaver-damaged", cwd=workdir)
    wait_for(lambda: "moviesaver-damaged: " in player.stderr(), 30, "the failure report")
    report = player.stderr().strip().splitlines()[-1]
    assert len(report) > len("moviesaver-damaged: ") + 10 and report.endswith(".")
    dismiss_and_close(xserver, player, "moviesaver-damaged")
    assert os.listdir(workdir) == []
