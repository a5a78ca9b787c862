"""The movie's sound made into a loop: its end leads into its start with no fade to silence.

The loop is exactly as many samples as the sound's Layer II frames carry. Where the video's own end
does not meet its start, the end's continuation (its last period repeated) is crossfaded into the
start over a few hundredths of a second. Two sounds of one pitch can meet out of phase and cancel
in a crossfade, so the end is first taken up to half a period earlier or later, where its
continuation is most like the start, and the last seconds are stretched by that much (a few
hundredths of a per cent) to keep the loop's length.

The Layer II encoder and decoder together delay the sound by 481 samples, and the encoder's filter
bank starts each frame from the sound before it: so the encoder is given the loop turned 481
samples early, after a frame of the loop's end that primes the filter bank (its frame is dropped).
A decoder that goes on from the last frame into the first then plays the loop as one sound, each
sample at its place against the picture.

Usage (a check): seam.py SOUND.raw RATE SAMPLES ENDS OUT.raw -- 16-bit stereo in and out.
"""

import array
import math
import operator
import os
import sys

CHANNELS = 2
FRAME_BYTES = 2 * CHANNELS
LAYER2_FRAME = 1152
ENCODER_DELAY = 481
CROSSFADE_SECONDS = 0.03
# Half the period of a 40 Hz sound: the furthest the end is moved to meet the start in phase.
SHIFT_SECONDS = 0.0125
STRETCH_SECONDS = 2.0
# The periods looked for at the end of a sound to repeat it where it stops.
PERIODS = (0.0025, 0.025)
# Below this correlation the end and the start are unrelated sounds: no shift, an equal-power crossfade.
ALIKE = 0.3
CHUNK = 1 << 16


class Sound:
    """16-bit stereo samples in a file, read by frame (one sample of each channel); silence beyond
    its ends."""

    def __init__(self, path):
        self.path = path
        self.frames = os.path.getsize(path) // FRAME_BYTES if path else 0

    def read(self, start, count):
        out = array.array("h", bytes(count * FRAME_BYTES))
        lo, hi = max(0, start), min(self.frames, start + count)
        if hi > lo:
            with open(self.path, "rb") as f:
                f.seek(lo * FRAME_BYTES)
                got = array.array("h")
                got.frombytes(f.read((hi - lo) * FRAME_BYTES))
            if sys.byteorder == "big":
                got.byteswap()
            at = (lo - start) * CHANNELS
            out[at:at + len(got)] = got
        return out


def mono(frames):
    return list(map(operator.add, frames[0::2], frames[1::2]))


def correlation(a, b):
    ab = sum(map(operator.mul, a, b))
    energy = math.sqrt(sum(map(operator.mul, a, a)) * sum(map(operator.mul, b, b)))
    return ab / energy if energy else 0.0


class Ending:
    """The sound from some point before the loop's end on: the video's own where it has it, its last
    period repeated after that (silence after a sound that stopped before the picture did)."""

    def __init__(self, sound, start, count, rate, ends):
        self.start = start
        real = max(0, min(count, min(sound.frames, ends) - start))
        self.frames = sound.read(start, real)
        if real < count and sound.frames >= ends - rate // 10:
            repeat_last_period(self.frames, count - real, rate)
        elif real < count:
            self.frames.extend(bytes((count - real) * FRAME_BYTES))

    def at(self, i, channel):
        return self.frames[(i - self.start) * CHANNELS + channel]

    def mono(self, lo, hi):
        return mono(self.frames[(lo - self.start) * CHANNELS:(hi - self.start) * CHANNELS])


def repeat_last_period(frames, count, rate):
    """Extends the frames by count that go on by repeating their last period (the lag at which their
    end is most like what came before it). The last period is first blended into the one before it,
    so that it ends where it begins and each repeat follows the last without a step."""
    n = len(frames) // CHANNELS
    window = int(rate * PERIODS[1])
    lags = range(max(1, int(rate * PERIODS[0])), int(rate * PERIODS[1]) + 1)
    if n < window + 2 * lags[-1]:
        frames.extend(bytes(count * FRAME_BYTES))
        return
    m = mono(frames[(n - window - lags[-1]) * CHANNELS:])
    end = m[-window:]
    lag = max(lags, key=lambda p: correlation(end, m[len(m) - window - p:len(m) - p]))
    for i in range(lag):
        into = (i + 0.5) / lag
        for c in range(CHANNELS):
            at = (n - lag + i) * CHANNELS + c
            frames[at] = clip((1 - into) * frames[at] + into * frames[at - lag * CHANNELS])
    period = frames[(n - lag) * CHANNELS:]
    while len(frames) < (n + count) * CHANNELS:
        frames.extend(period)
    del frames[(n + count) * CHANNELS:]


def clip(x):
    return max(-32768, min(32767, int(round(x))))


def loop(sound, rate, samples, ends):
    """The loop of `samples` frames from the sound (a Sound) whose picture ends at frame `ends`: its
    head (the crossfaded start), the frames from the head's end to the tail as they are in the sound,
    and its tail (the stretched end), as (head, (first, last) of the middle, tail)."""
    fade = int(rate * CROSSFADE_SECONDS)
    shift_most = int(rate * SHIFT_SECONDS)
    stretch = min(int(rate * STRETCH_SECONDS), samples - fade - 4)
    tail_start = samples - stretch
    ending = Ending(sound, tail_start - 1, stretch + 2 * shift_most + fade + 4, rate, ends)
    start = sound.read(0, fade)
    start_mono = mono(start)
    # Where the end's continuation is most like the start.
    scores = {shift: correlation(ending.mono(samples + shift, samples + shift + fade), start_mono)
              for shift in range(-shift_most, shift_most + 1)}
    shift = max(scores, key=lambda s: (scores[s], -abs(s)))
    alike = scores[shift] >= ALIKE
    if not alike:
        shift = 0
    length = samples + shift    # the loop before it is stretched
    head = array.array("h", bytes(fade * FRAME_BYTES))
    for i in range(fade):
        u = (i + 0.5) / fade
        if alike:
            into, out_of = 0.5 - 0.5 * math.cos(math.pi * u), 0.5 + 0.5 * math.cos(math.pi * u)
        else:
            into, out_of = math.sin(math.pi / 2 * u), math.cos(math.pi / 2 * u)
        for c in range(CHANNELS):
            head[i * CHANNELS + c] = clip(out_of * ending.at(length + i, c) + into * start[i * CHANNELS + c])

    def before_stretch(i, c):
        """The loop of `length` frames, whose frame `length` is its first again."""
        if i >= length:
            return head[(i - length) * CHANNELS + c]
        return ending.at(i, c)

    tail = array.array("h", bytes(stretch * FRAME_BYTES))
    step = (stretch + shift) / stretch
    for j in range(stretch):
        pos = tail_start + j * step
        i = int(pos)
        t = pos - i
        for c in range(CHANNELS):
            y0, y1, y2, y3 = (before_stretch(k, c) for k in (i - 1, i, i + 1, i + 2))
            # Catmull-Rom: through the samples, with their slopes.
            value = y1 + 0.5 * t * (y2 - y0 + t * (2 * y0 - 5 * y1 + 4 * y2 - y3 + t * (3 * (y1 - y2) + y3 - y0)))
            tail[j * CHANNELS + c] = clip(value)
    return head, (fade, tail_start), tail


def encoder_input(sound_path, rate, samples, ends, write):
    """Writes (write(bytes)) what the Layer II encoder takes for a loop of `samples` frames: a frame
    that primes its filter bank (its encoded frame is to be dropped), then the loop turned by the
    encoder's delay. The sound is the video's up to frame `ends`, where its picture ends."""
    sound = Sound(sound_path)
    head, (first, last), tail = loop(sound, rate, samples, ends)

    def out(frames):
        if sys.byteorder == "big":
            frames = array.array("h", frames)
            frames.byteswap()
        write(frames.tobytes())

    prime = LAYER2_FRAME - ENCODER_DELAY
    out(tail[len(tail) - prime * CHANNELS:])
    out(head)
    for at in range(first, last, CHUNK):
        out(sound.read(at, min(CHUNK, last - at)))
    out(tail)
    out(head[:ENCODER_DELAY * CHANNELS])


def main():
    if len(sys.argv) != 6:
        print(__doc__.split("Usage")[1].strip(), file=sys.stderr)
        return 2
    with open(sys.argv[5], "wb") as f:
        encoder_input(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), f.write)
    return 0


if __name__ == "__main__":
    sys.exit(main())
