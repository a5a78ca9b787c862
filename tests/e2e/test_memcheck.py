"""One short play and exit under valgrind's memcheck: no memory errors, no leaks of our own."""
import os
import shutil
import tempfile

import pytest

from harness import REPO, binary, movie_shows, wait_for

PLUGINS = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0"


@pytest.fixture
def plugins_without_libav():
    # valgrind 3.19 cannot run an instruction (rdtscp) that a library pulled in by GStreamer's libav
    # plugin executes when it loads. The player ranks the MPEG-1 video and MP2 decoders of libmpeg2
    # and mpg123 above libav's (platform/gst/Warmup.cpp), so libav stays unloaded; keeping its
    # plugin out makes sure of that whatever the installed ranks.
    path = tempfile.mkdtemp(prefix="moviesaver-plugins-")
    for name in os.listdir(PLUGINS):
        if name.endswith(".so") and name != "libgstlibav.so":
            os.symlink(os.path.join(PLUGINS, name), os.path.join(path, name))
    yield {"GST_PLUGIN_SYSTEM_PATH_1_0": path, "GST_REGISTRY_1_0": os.path.join(path, "registry.bin")}
    shutil.rmtree(path, ignore_errors=True)


@pytest.mark.plain_build_only
@pytest.mark.skipif(shutil.which("valgrind") is None or not os.path.isdir(PLUGINS), reason="needs valgrind")
def test_short_play_and_exit_is_clean_under_memcheck(xserver, launch, workdir, plugins_without_libav):
    xserver.move(200, 200)
    command = ["--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
               "--error-exitcode=42", "--num-callers=30",
               f"--suppressions={os.path.join(REPO, 'tests', 'valgrind.supp')}", binary("moviesaver-clip")]
    player = launch(xserver, exe=shutil.which("valgrind"), args=command, cwd=workdir, env=plugins_without_libav)
    bounds = player.panel_bounds(timeout=180)
    wait_for(lambda: movie_shows(xserver, bounds), 180, "the movie under memcheck")
    wait_for(lambda: xserver.d.get_input_focus().focus == player.main_window(), 30, "the keyboard focus")
    xserver.key("q")
    assert player.wait_exit(180) == 0, player.stderr()
    report = player.stderr()
    assert "ERROR SUMMARY: 0 errors" in report, report
    assert os.listdir(workdir) == []
