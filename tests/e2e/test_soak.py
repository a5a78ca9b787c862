"""A shorter soak: two hundred loops of the one-second clip, nothing grows; and many starts under a
tight memory limit, none of them ended by a signal."""
import pytest

from soak import problems, soak, starts_under_limit


@pytest.mark.plain_build_only
def test_two_hundred_loops_leave_memory_files_and_x_resources_flat():
    result = soak(200)
    assert result["loops"] >= 200
    assert problems(result) == []


# Once in about six hundred such starts a fault ended it without a word; every start must end by
# its own way out (playing, its dialog, or a line and status 1).
@pytest.mark.plain_build_only
def test_three_hundred_starts_under_a_memory_limit_never_end_by_a_signal():
    assert starts_under_limit(300) == []
