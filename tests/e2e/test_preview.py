"""The try-out on a private virtual display that scripts/run.sh falls back to without a display."""
import os
import shutil
import subprocess
import tempfile

import pytest

from harness import REPO, binary, read_png

PREVIEW = os.path.join(REPO, "scripts", "preview.py")


@pytest.fixture
def out_dir():
    path = tempfile.mkdtemp(prefix="moviesaver-preview-out-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def run_preview(program, out_dir):
    env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
    return subprocess.run(["/usr/bin/python3", PREVIEW, program, "--out", out_dir, "--seconds", "3"],
                          capture_output=True, text=True, timeout=180, env=env)


def test_preview_reports_the_play_and_saves_screenshots_of_the_movie(out_dir):
    result = run_preview(binary("moviesaver"), out_dir)
    assert result.returncode == 0, result.stdout + result.stderr
    report = result.stdout
    assert "window 1280 x 720 at (0, 0)" in report
    assert "panel 960 x 540 at (160, 90)" in report
    assert "RMS level" in report
    assert "exit code 0, and the working file tovan.mpg is gone" in report
    assert out_dir in report

    first, later = read_png(os.path.join(out_dir, "first.png")), read_png(os.path.join(out_dir, "later.png"))
    for shot in (first, later):
        assert (shot.width, shot.height) == (1280, 720)
        assert shot.crop(161, 91, 958, 538).lit_share() > 0.5, "the panel does not show the movie"
        for margin in (shot.crop(0, 0, 1280, 90), shot.crop(0, 630, 1280, 90),
                       shot.crop(0, 90, 160, 540), shot.crop(1120, 90, 160, 540)):
            assert margin.brightest() <= 8, "a margin is not black"
    assert first.crop(160, 90, 960, 540).rgb != later.crop(160, 90, 960, 540).rgb, "the picture did not move"
    sheet = read_png(os.path.join(out_dir, "contact-sheet.png"))
    assert sheet.width > 900 and sheet.height > 500


def test_preview_fails_with_the_reason_when_the_movie_does_not_play(out_dir):
    result = run_preview(binary("moviesaver-damaged"), out_dir)
    assert result.returncode == 1
    assert "preview: FAILED: the movie did not start: moviesaver-damaged: " in result.stderr
    assert not os.path.exists(os.path.join(out_dir, "first.png"))
