"""The committed movie streams keep the block layout the player and its test builds rely on."""
import os
import subprocess

import pytest

from harness import REPO

CHECK = os.path.join(REPO, "maker", "check_movie.py")


@pytest.mark.parametrize("name, full", [("movie.mpg", True), ("clip.mpg", False), ("clip1s.mpg", False)])
def test_stream_layout(name, full):
    command = ["/usr/bin/python3", CHECK, os.path.join(REPO, "resources", name)] + (["--full"] if full else [])
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


def test_damaged_stream_is_rejected():
    result = subprocess.run(["/usr/bin/python3", CHECK, os.path.join(REPO, "resources", "damaged.mpg")],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
