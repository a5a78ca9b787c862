"""Made-up elementary streams for the multiplexer's and the checker's tests: an MPEG-1 video of I and
P pictures and a Layer II sound track whose headers are real and whose coded data is random bytes
from a fixed seed, so that the same streams come out on every machine (no encoder's version in it)."""
import random

LAYER2_KBPS = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
SAMPLE_RATE_CODES = {44100: 0, 48000: 1, 32000: 2}


def _data(rnd, size):
    # No zero byte, so no start code, in the coded data.
    return bytes(rnd.randrange(1, 256) for _ in range(size))


def sequence_header(width, height, aspect, rate_code, bit_rate_field, vbv_field=20):
    b = bytes([width >> 4, (width & 15) << 4 | height >> 8, height & 0xFF, aspect << 4 | rate_code,
               bit_rate_field >> 10 & 0xFF, bit_rate_field >> 2 & 0xFF,
               (bit_rate_field & 3) << 6 | 0x20 | vbv_field >> 5, (vbv_field & 31) << 3])
    return b"\x00\x00\x01\xb3" + b


def video(seed, pictures, group, width, height, aspect, rate_code, bit_rate_field, i_bytes, p_bytes):
    """Closed groups of `group` pictures, each group after a sequence header."""
    rnd = random.Random(seed)
    out = bytearray()
    for n in range(pictures):
        tref = n % group
        if tref == 0:
            out += sequence_header(width, height, aspect, rate_code, bit_rate_field)
            out += b"\x00\x00\x01\xb8" + bytes([0x00, 0x08, 0x00, 0x40])  # closed group
        kind = 1 if tref == 0 else 2
        out += b"\x00\x00\x01\x00" + bytes([tref >> 2, (tref & 3) << 6 | kind << 3 | 7, 0xFF, 0xF8])
        size = i_bytes if kind == 1 else p_bytes
        size = rnd.randrange(size * 3 // 4, size * 5 // 4)
        for row in range(1, 4):
            out += b"\x00\x00\x01" + bytes([row]) + _data(rnd, size // 3)
    return bytes(out)


def sound(seed, frames, sample_rate, kbps=224):
    """Stereo Layer II frames, padded where the frame length in bytes is not whole."""
    rnd = random.Random(seed)
    out = bytearray()
    exact, owed = 144 * kbps * 1000 / sample_rate, 0.0
    for _ in range(frames):
        length = int(exact)
        owed += exact - length
        pad = owed >= 1
        owed -= pad
        head = bytes([0xFF, 0xFD, LAYER2_KBPS.index(kbps) << 4 | SAMPLE_RATE_CODES[sample_rate] << 2 | pad << 1,
                      0x04])
        out += head + bytes(rnd.randrange(256) for _ in range(length + pad - 4))
    return bytes(out)
