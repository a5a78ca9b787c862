"""The multiplexer and the checker read and write a movie in pieces: the movie made from the streams'
files is byte for byte the one made from the streams in memory (and the one these tools made when they
held them whole, whose digests are below), and its check reads the same from the file, with pieces of
any size cutting headers and packets anywhere."""
import hashlib

import pytest

import check_movie
import mpeg_mux
import streams

# The maker alone, in Python: nothing of the player to run under the sanitizers.
pytestmark = pytest.mark.plain_build_only


def log(text):
    pass


LAYOUTS = {
    # 4 s in Video-CD blocks, 25 pictures/s at the layout's rate, 44.1 kHz sound.
    "vcd": dict(video=lambda: streams.video(1, 100, 15, 352, 288, 8, 3, 2875, 9000, 5400),
                sound=lambda: streams.sound(2, mpeg_mux.audio_frames_for(100), 44100),
                mux=lambda v, a, out=None: mpeg_mux.mux(v, a, log, out),
                digest="1ba032a9dfb4a8ef844cb990006d11a73b9f357d331496a3ef06b70689815998",
                summary={'blocks': 300, 'video': 251, 'audio': 47, 'size': 697200, 'pictures': 100, 'gops': 7,
                         'audio_frames': 146}),
    # 3 s of 640 x 360 at 30/s in packs that follow the stream, 48 kHz sound.
    "any": dict(video=lambda: streams.video(3, 90, 15, 640, 360, 1, 5, 5000, 30000, 8000),
                sound=lambda: streams.sound(4, 125, 48000),
                mux=lambda v, a, out=None: mpeg_mux.mux_any(v, a, 224000, 48000, 40960, log, out),
                digest="4e9dd042ee9647935db9d5beb2186a5b52ffc9ff173e747750cdbdca359ec181",
                summary={'size': 916220, 'packs': 430, 'blocks': 430, 'mux_rate': 2594000, 'video_buffer': 40960,
                         'audio_buffer': 8192, 'pictures': 90, 'gops': 6, 'width': 640, 'height': 360,
                         'frame_rate': (30, 1), 'audio_frames': 125, 'sample_rate': 48000, 'audio_kbps': 224,
                         'seconds': 3.0}),
}


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("piece", [None, 997], ids=["pieces of a MiB", "pieces of 997 bytes"])
def test_the_movie_from_files_is_the_movie_from_memory_and_checks_the_same(layout, piece, tmp_path, monkeypatch):
    case = LAYOUTS[layout]
    if piece:
        monkeypatch.setattr(mpeg_mux, "PIECE", piece)
        monkeypatch.setattr(check_movie.Window, "PIECE", piece)
    video, sound = case["video"](), case["sound"]()
    (tmp_path / "video.m1v").write_bytes(video)
    (tmp_path / "sound.mp2").write_bytes(sound)
    movie = tmp_path / "movie.mpg"
    assert case["mux"](str(tmp_path / "video.m1v"), str(tmp_path / "sound.mp2"), str(movie)) is None
    in_memory = case["mux"](video, sound)
    assert hashlib.sha256(in_memory).hexdigest() == case["digest"]
    assert movie.read_bytes() == in_memory
    assert check_movie.check(str(movie), False, layout) == case["summary"]
    assert check_movie.check(str(movie)) == case["summary"]
    assert check_movie.check(in_memory, False, layout) == case["summary"]


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_a_fault_is_found_in_the_file_as_in_memory(layout, tmp_path, monkeypatch):
    monkeypatch.setattr(check_movie.Window, "PIECE", 1000)
    case = LAYOUTS[layout]
    movie = bytearray(case["mux"](case["video"](), case["sound"]()))
    # A picture start code turned into a code no stream has, in the middle of the movie.
    at = movie.index(b"\x00\x00\x01\x00", len(movie) // 2)
    movie[at + 3] = 0xC5
    path = tmp_path / "movie.mpg"
    path.write_bytes(movie)
    with pytest.raises(check_movie.Violation) as from_memory:
        check_movie.check(bytes(movie), False, layout)
    with pytest.raises(check_movie.Violation) as from_file:
        check_movie.check(str(path), False, layout)
    assert str(from_file.value) == str(from_memory.value)
    assert "unexpected start code 0xc5" in str(from_file.value)
