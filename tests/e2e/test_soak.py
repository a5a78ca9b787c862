"""A shorter soak: two hundred loops of the one-second clip, nothing grows."""
import pytest

from soak import problems, soak


@pytest.mark.plain_build_only
def test_two_hundred_loops_leave_memory_files_and_x_resources_flat():
    result = soak(200)
    assert result["loops"] >= 200
    assert problems(result) == []
