"""The MPEG-1 system stream multiplexer the movie tools share: the stream's constants, the parsers of
the elementary streams, the schedule of their packets and the writer of the packs.

mux() lays out an MPEG-1 video and a Layer II sound track in the Video-CD block layout of the
shipped movie, which the player relies on and ffmpeg's own VCD muxer does not reproduce exactly:

  * every block is 2,324 bytes and holds exactly one pack, SCR +1200 per block
  * block 1: system header (video only) + padding; block 2: same for audio
  * video blocks: one 0xE0 packet filling the block
  * audio blocks: one 0xC0 packet, then 20 zero bytes
  * last block is video and ends with the sequence end code plus zeros

mux_any() lays out streams of any size and rate in packs that follow the stream: one packet a
pack, each stream's packets sent as early as its decoder buffer allows, at a mux rate found from
the stream's own peak, with the clock reference pausing while both buffers are full.

make_movie.py (the demo movie) and convert_video.py (a user's video) write with it; check_movie.py
reads its constants.

The elementary streams come as bytes or as the names of their files, and the movie goes to a file or
comes back as bytes. Files are read in pieces where the packets want them and the packs are written
as they are made, so a long movie is never held in memory: only a few numbers for each picture and
sound frame are.
"""
import array
import bisect
import contextlib
import io
import math
import os

BLOCK = 2324
PACK_HEADER = 12
AUDIO_TAIL = 20
VIDEO_PACKET = BLOCK - PACK_HEADER                 # 2312
AUDIO_PACKET = BLOCK - PACK_HEADER - AUDIO_TAIL    # 2292
VIDEO_ROOM = VIDEO_PACKET - 6                      # bytes after packet_length
AUDIO_ROOM = AUDIO_PACKET - 6
MUX_RATE = 3528                                    # x 50 bytes/s = 176,400
SCR_STEP = 1200                                    # 90 kHz ticks: 75 blocks/s
BLOCK_TICKS = -(-BLOCK * 90000 // (MUX_RATE * 50))  # time to read one block

FPS = 25
PICTURE_TICKS = 90000 // FPS
VIDEO_BITRATE = 1150000
VBV_BITS = 327680                                  # 40 KiB
VIDEO_STD = (1, 46)                                # scale 1024 x 46
AUDIO_STD = (0, 32)                                # scale 128 x 32
VIDEO_STD_BYTES = 46 * 1024
AUDIO_STD_BYTES = 32 * 128
SAMPLE_RATE = 44100
AUDIO_FRAME_SAMPLES = 1152
AUDIO_BITRATE = 224000

FULL_PICTURES = 2028
FULL_GOPS = 138
FULL_AUDIO_BLOCKS = 997
MAX_STUFFING = 16

# Audio stops this long before the pictures so that the last audio packet can
# still be delivered before the final (video) blocks without overfilling the
# 4 KiB audio buffer.
AUDIO_SHORTFALL = 0.14

VIDEO_ID = 0xE0
AUDIO_ID = 0xC0
PADDING_ID = 0xBE


class MuxError(Exception):
    pass


# ------------------------------------------------------------------ sources

PIECE = 1 << 20


class Bytes:
    """An elementary stream in memory."""

    def __init__(self, data):
        self.data = data

    def __len__(self):
        return len(self.data)

    def read(self, at, size):
        return bytes(self.data[at:at + size])


class File:
    """An elementary stream in a file, read through a window that moves forward with the reads."""

    def __init__(self, f):
        self.f = f
        self.size = os.fstat(f.fileno()).st_size
        self.base, self.window = 0, b""

    def __len__(self):
        return self.size

    def read(self, at, size):
        if not (self.base <= at and at + size <= self.base + len(self.window)):
            if size >= PIECE:
                self.f.seek(at)
                return self.f.read(size)
            self.f.seek(at)
            self.base, self.window = at, self.f.read(PIECE)
        return self.window[at - self.base:at - self.base + size]


class Joined:
    """A stream followed by some bytes of its own (the sequence end code), or cut short."""

    def __init__(self, source, tail=b"", length=None):
        self.source, self.tail = source, tail
        self.body = len(source) if length is None else length

    def __len__(self):
        return self.body + len(self.tail)

    def read(self, at, size):
        out = self.source.read(at, min(size, self.body - at)) if at < self.body else b""
        if at + size > self.body:
            out += self.tail[max(0, at - self.body):at + size - self.body]
        return out


class Padded:
    """The Video-CD layout's video: zeros before each picture's bytes of the encoded stream, then the
    sequence end code."""

    def __init__(self, source, bounds, zeros, starts, tail):
        self.source, self.bounds, self.zeros, self.starts, self.tail = source, bounds, zeros, starts, tail
        self.body = starts[-1] + zeros[-1] + bounds[-1] - bounds[-2] if len(starts) else 0

    def __len__(self):
        return self.body + len(self.tail)

    def read(self, at, size):
        out = bytearray()
        while size > 0 and at < len(self):
            if at >= self.body:
                piece = self.tail[at - self.body:at - self.body + size]
            else:
                i = bisect.bisect_right(self.starts, at) - 1
                into, zeros = at - self.starts[i], self.zeros[i]
                if into < zeros:
                    piece = bytes(min(size, zeros - into))
                else:
                    into -= zeros
                    piece = self.source.read(self.bounds[i] + into,
                                             min(size, self.bounds[i + 1] - self.bounds[i] - into))
            out += piece
            at += len(piece)
            size -= len(piece)
        return bytes(out)


@contextlib.contextmanager
def opened(*streams):
    """Each stream, bytes or a file's name, as something to read pieces of."""
    with contextlib.ExitStack() as stack:
        yield [stream if isinstance(stream, (Bytes, File, Joined, Padded)) else
               File(stack.enter_context(open(stream, "rb"))) if isinstance(stream, (str, os.PathLike)) else
               Bytes(stream) for stream in streams]


def written(out, write):
    """write(f) into the file named out, or into bytes that are returned where out is None."""
    if out is None:
        f = io.BytesIO()
        write(f)
        return f.getvalue()
    with open(out, "wb") as f:
        write(f)
    return None


def start_codes(source, after=8):
    """Each start code of a stream, as (offset, its bytes and `after` more, fewer at the end), found as
    bytes.find finds them in the whole stream, each search from the last one found plus 4."""
    size, base, buf, pos = len(source), 0, b"", 0
    while True:
        i = buf.find(b"\x00\x00\x01", max(0, pos - base))
        at_end = base + len(buf) >= size
        if i >= 0 and (i + 4 + after <= len(buf) or at_end):
            yield base + i, buf[i:i + 4 + after]
            pos = base + i + 4
            continue
        if at_end:
            return
        keep = min(len(buf), i if i >= 0 else max(pos - base, len(buf) - 2))
        buf = buf[keep:] + source.read(base + len(buf), PIECE)
        base += keep


def find(source, pattern):
    """The first offset of pattern in the stream, or -1."""
    base, buf = 0, b""
    while True:
        i = buf.find(pattern)
        if i >= 0:
            return base + i
        if base + len(buf) >= len(source):
            return -1
        keep = max(0, len(buf) - len(pattern) + 1)
        buf = buf[keep:] + source.read(base + len(buf), PIECE)
        base += keep


# ---------------------------------------------------------- stream parsing

LAYER2_SAMPLE_RATES = {0: 44100, 1: 48000, 2: 32000}


def parse_audio(data, bitrate=AUDIO_BITRATE, sample_rate=SAMPLE_RATE):
    """Offsets of the Layer II frames (an array); insists on the exact format we mux."""
    with opened(data) as (source,):
        return _parse_audio(source, bitrate, sample_rate)


def _parse_audio(data, bitrate, sample_rate):
    offsets, pos = array.array("q"), 0
    rates = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
    while pos < len(data):
        h = data.read(pos, 4)
        if len(h) < 4 or h[0] != 0xFF or (h[1] & 0xFE) != 0xFC:
            raise MuxError(f"audio: no MPEG-1 Layer II frame at {pos}")
        if not h[1] & 1:
            raise MuxError("audio: CRC present")
        if (rates[h[2] >> 4] * 1000 != bitrate or
                LAYER2_SAMPLE_RATES.get((h[2] >> 2) & 3) != sample_rate):
            raise MuxError(f"audio: not {bitrate // 1000} kbit/s at {sample_rate / 1000:g} kHz")
        if h[3] >> 6 != 0:
            raise MuxError("audio: not stereo")
        offsets.append(pos)
        pos += 144 * bitrate // sample_rate + ((h[2] >> 1) & 1)
    if pos != len(data):
        raise MuxError("audio: truncated last frame")
    return offsets


class Pictures:
    """The pictures of a video stream in decode order, as columns: where each one's bytes start (its
    group's sequence header for the first of a group), where its picture start code is, its coding
    type and its place in display order."""

    def __init__(self):
        self.starts, self.codes = array.array("q"), array.array("q")
        self.types, self.order = array.array("b"), array.array("q")

    def __len__(self):
        return len(self.starts)

    def __getitem__(self, i):
        return self.starts[i], self.codes[i], self.types[i], self.order[i]


def parse_video(data):
    """Split the elementary stream into pictures (decode order).

    Each unit runs from the first header belonging to a picture (the
    sequence header when it opens a group) to the next unit.  Returns
    the Pictures (each one (unit_start, picture_code_offset, coding_type,
    display_index)) and the number of pictures in each group.
    """
    with opened(data) as (source,):
        return _parse_video(source)


def _parse_video(data):
    seqs, gops = [], []
    found = Pictures()
    pics, types, trefs = found.codes, found.types, array.array("q")
    for pos, head in start_codes(data, 2):
        code = head[3]
        if code == 0xB3:
            seqs.append(pos)
        elif code == 0xB8:
            gops.append(pos)
        elif code == 0x00:
            pics.append(pos)
            trefs.append((head[4] << 2) | (head[5] >> 6))
            types.append((head[5] >> 3) & 7)
        elif code == 0xB7:
            raise MuxError("video: unexpected sequence end code from encoder")
    if len(seqs) != len(gops):
        raise MuxError("video: sequence header missing before a group")
    base, gop_count, gop_index = 0, 0, -1
    for pos, tref in zip(pics, trefs):
        if gop_index + 1 < len(gops) and gops[gop_index + 1] < pos:
            gop_index += 1
            base += gop_count
            gop_count = 0
            start = seqs[gop_index]
            if not (gops[gop_index] > start and
                    (gop_index == 0 or start > found.codes[len(found.starts) - 1])):
                raise MuxError("video: group not preceded by a sequence header")
        else:
            start = pos
        gop_count += 1
        found.starts.append(start)
        found.order.append(base + tref)
    seen = bytearray(len(found))
    for index in found.order:
        if not 0 <= index < len(seen) or seen[index]:
            raise MuxError("video: temporal references do not form a sequence")
        seen[index] = 1
    gop_sizes_found = []
    for i, g in enumerate(gops):
        end = gops[i + 1] if i + 1 < len(gops) else len(data)
        gop_sizes_found.append(bisect.bisect_left(pics, end) - bisect.bisect_right(pics, g))
    return found, gop_sizes_found


def sequence_params(data):
    """(width, height, pel aspect code, frame rate code, bit_rate field)."""
    with opened(data) as (source,):
        p = find(source, b"\x00\x00\x01\xb3")
        if p < 0:
            raise MuxError("video: no sequence header")
        data = source.read(p, 12)
    p = 0
    w = (data[p + 4] << 4) | (data[p + 5] >> 4)
    h = ((data[p + 5] & 15) << 8) | data[p + 6]
    aspect, rate = data[p + 7] >> 4, data[p + 7] & 15
    bitrate = (data[p + 8] << 10) | (data[p + 9] << 2) | (data[p + 10] >> 6)
    return w, h, aspect, rate, bitrate


# ------------------------------------------------------------ system layer

def timestamp(prefix, t):
    t &= (1 << 33) - 1
    return bytes([(prefix << 4) | ((t >> 29) & 0x0E) | 1,
                  (t >> 22) & 0xFF, ((t >> 14) & 0xFE) | 1,
                  (t >> 7) & 0xFF, ((t << 1) & 0xFE) | 1])


def pack_header(scr):
    rate = (1 << 23) | (MUX_RATE << 1) | 1
    return (b"\x00\x00\x01\xba" + timestamp(2, scr) +
            bytes([rate >> 16, (rate >> 8) & 0xFF, rate & 0xFF]))


def system_header(stream_id, std, audio):
    rate = (1 << 23) | (MUX_RATE << 1) | 1
    body = bytes([rate >> 16, (rate >> 8) & 0xFF, rate & 0xFF,
                  (1 if audio else 0) << 2 | 0b11,       # bound, fixed, CSPS
                  0b11100000 | (0 if audio else 1),      # locks, marker, bound
                  0xFF,
                  stream_id, 0xC0 | (std[0] << 5) | (std[1] >> 8), std[1] & 0xFF])
    return b"\x00\x00\x01\xbb" + len(body).to_bytes(2, "big") + body


def padding_packet(total):
    return b"\x00\x00\x01" + bytes([PADDING_ID]) + (total - 6).to_bytes(2, "big") + \
        b"\xff" * (total - 6)


def header_block(scr, stream_id, std, audio):
    head = pack_header(scr) + system_header(stream_id, std, audio)
    return head + padding_packet(BLOCK - len(head))


def packet_fields(stuffing, std, pts, dts):
    out = b"\xff" * stuffing
    if std:
        out += bytes([0x40 | (std[0] << 5) | (std[1] >> 8), std[1] & 0xFF])
    if pts is None:
        out += b"\x0f"
    elif dts is None:
        out += timestamp(2, pts)
    else:
        out += timestamp(3, pts) + timestamp(1, dts)
    return out


class Stream:
    """An elementary stream cut into packets of flexible payload size."""

    def __init__(self, stream_id, data, au_offsets, au_times, std, room,
                 packets, zero_fill=False):
        self.id = stream_id
        self.data = data
        self.au = au_offsets            # first byte of each access unit
        # Per access unit its PTS, and its DTS where that differs (-1 where not; None: never).
        self.pts, self.dts = au_times
        self.std = std
        self.room = room
        self.left = packets
        self.pos = 0
        self.next_au = 0
        self.first = True
        self.zero_fill = zero_fill

    def _first_au(self, size):
        i = self.next_au
        if i < len(self.au) and self.au[i] < self.pos + size:
            return i
        return None

    def _required(self, size):
        au = self._first_au(size)
        need = 2 if self.first else 0
        if au is None:
            return need + 1, au
        return need + (5 if self.time(au)[1] is None else 10), au

    def time(self, au):
        dts = self.dts[au] if self.dts is not None else -1
        return self.pts[au], None if dts < 0 else dts

    def next_packet(self, emit=True):
        """The next packet (None where not emit: only its payload's size is wanted) and that size."""
        remaining = len(self.data) - self.pos
        if self.left == 1:
            # Last packet: everything that is left, zero-filled for video.
            choices = range(1, 2 + 10 + MAX_STUFFING + 1)
            for header in choices:
                size = self.room - header
                need, au = self._required(size)
                if need <= header <= need + MAX_STUFFING and (
                        size == remaining or (self.zero_fill and size > remaining)):
                    break
            else:
                raise MuxError(f"stream {self.id:#x}: last packet cannot hold "
                               f"{remaining} bytes")
        else:
            target = self.room - remaining / self.left
            for header in sorted(range(1, 2 + 10 + MAX_STUFFING + 1),
                                 key=lambda h: (abs(h - target), h)):
                size = self.room - header
                need, au = self._required(size)
                if need <= header <= need + MAX_STUFFING and size <= remaining:
                    break
            else:
                raise MuxError(f"stream {self.id:#x}: no packet fits")
        packet = None
        if emit:
            payload = self.data.read(self.pos, size)
            payload += b"\x00" * (size - len(payload))
            pts, dts = self.time(au) if au is not None else (None, None)
            fields = packet_fields(header - need, self.std if self.first else None,
                                   pts, dts)
            assert len(fields) == header
            body = fields + payload
            packet = b"\x00\x00\x01" + bytes([self.id]) + len(body).to_bytes(2, "big") + body
        self.pos += size
        while self.next_au < len(self.au) and self.au[self.next_au] < self.pos:
            self.next_au += 1
        self.left -= 1
        self.first = False
        return packet, size


def peak_during(scr, size, arrived, gone, ends, times):
    """Highest buffer occupancy while one packet streams in.

    Bytes enter at the mux rate; an access unit leaves at its decoding time,
    so the peaks are just before each removal and at the end of the packet.
    """
    end = scr + BLOCK_TICKS
    peak = 0
    while True:
        t = times[gone] if gone < len(times) and times[gone] <= end else end
        inflow = size * (t - scr) // BLOCK_TICKS
        level = arrived + inflow - (ends[gone - 1] if gone else 0)
        peak = max(peak, level)
        if t == end:
            return peak
        gone += 1


def schedule(video, audio, start, video_packets, audio_packets, audio_margin, out=None):
    """Lay out the data blocks, written to out (or, without it, only tried);
    returns the number of blocks plus buffer statistics.

    Audio goes out just in time (a margin ahead of the frame it completes);
    video takes every other block.  Buffer occupancy is tracked against the
    STD sizes declared in the system headers.
    """
    vs = Stream(VIDEO_ID, video["data"], video["codes"], video["times"],
                VIDEO_STD, VIDEO_ROOM, video_packets, zero_fill=True)
    aud = Stream(AUDIO_ID, audio["data"], audio["starts"], audio["times"],
                 AUDIO_STD, AUDIO_ROOM, audio_packets)
    v_buf = DecoderBuffer(video["unit_ends"], video["dts"])
    a_buf = DecoderBuffer(audio["frame_ends"], audio["pts"])
    blocks = 2
    if out is not None:
        out.write(header_block(start, VIDEO_ID, VIDEO_STD, False))
        out.write(header_block(start + SCR_STEP, AUDIO_ID, AUDIO_STD, True))
    total = 2 + video_packets + audio_packets
    for index in range(2, total):
        scr = start + index * SCR_STEP
        v_buf.decode_until(scr)
        a_buf.decode_until(scr)
        if aud.left == 0:
            use_audio = False
        elif vs.left == 1:
            use_audio = True
        else:
            wait_until = scr + SCR_STEP + BLOCK_TICKS
            use_audio = (a_buf.done < len(a_buf.times) and
                         a_buf.times[a_buf.done] - audio_margin <= wait_until)
        stream = aud if use_audio else vs
        packet, size = stream.next_packet(out is not None)
        if out is not None:
            block = pack_header(scr) + packet
            if use_audio:
                block += b"\x00" * AUDIO_TAIL
            assert len(block) == BLOCK
            out.write(block)
        blocks += 1
        (a_buf if use_audio else v_buf).deliver(scr, size)
        if not (v_buf.fits(VIDEO_STD_BYTES) and a_buf.fits(AUDIO_STD_BYTES)):
            # This start delay has failed already; the rest would not change that.
            return blocks, buffer_stats(v_buf, a_buf, False)
    assert vs.left == 0 and aud.left == 0
    assert vs.pos >= len(vs.data) and aud.pos == len(aud.data)
    return blocks, buffer_stats(v_buf, a_buf, v_buf.fits(VIDEO_STD_BYTES) and a_buf.fits(AUDIO_STD_BYTES))


class DecoderBuffer:
    """One stream's decoder buffer as the blocks fill it: the bytes delivered so far, the access
    units completely delivered and those removed (decoded), the fullest it got and the least time
    a unit was complete before its decoding."""

    def __init__(self, ends, times):
        self.ends, self.times = ends, times
        self.arrived = self.done = self.gone = 0
        self.peak, self.slack = 0, 1 << 40

    def decode_until(self, scr):
        while self.gone < len(self.times) and self.times[self.gone] <= scr:
            self.gone += 1

    def deliver(self, scr, size):
        self.peak = max(self.peak, peak_during(scr, size, self.arrived, self.gone, self.ends, self.times))
        self.arrived += size
        while self.done < len(self.ends) and self.ends[self.done] <= self.arrived:
            self.slack = min(self.slack, self.times[self.done] - scr - BLOCK_TICKS)
            self.done += 1

    def fits(self, size):
        return self.slack >= 0 and self.peak <= size


def buffer_stats(video, audio, ok):
    return dict(video_slack=video.slack, audio_slack=audio.slack, video_peak=video.peak,
                audio_peak=audio.peak, ok=ok)


def buffer_padding(sizes, pad_total):
    """Zeros before each picture, placed where a constant-rate delivery would overfill the
    encoder's buffer model (the encoder counted on that delivery, saving up fullness for
    large pictures later); what is left over goes before the last picture."""
    inflow = (sum(sizes) + pad_total) / len(sizes)
    level, zeros = 0.0, []
    for size in sizes:
        z = max(0, math.ceil(level + inflow - VBV_BITS // 8))
        z = min(z, pad_total - sum(zeros))
        zeros.append(z)
        level = max(0.0, level + inflow - z - size)
    zeros[-1] += pad_total - sum(zeros)
    return zeros


def build(pictures, groups, video_es, audio_es, audio_packets, log, pad_by_buffer=False, out=None):
    """The blocks of the movie, written to the file named out (or returned as bytes without
    it); groups None accepts whatever groups the encoder made.

    The video's zero padding is spread evenly over the pictures, or with pad_by_buffer by
    the encoder's buffer model (for an encoder whose rate control leans on it)."""
    with opened(video_es, audio_es) as (video_es, audio_es):
        return _build(pictures, groups, video_es, audio_es, audio_packets, log, pad_by_buffer, out)


def _build(pictures, groups, video_es, audio_es, audio_packets, log, pad_by_buffer, out):
    units, gops = _parse_video(video_es)
    if len(units) != pictures or (groups is not None and gops != groups):
        raise MuxError(f"video: {len(units)} pictures in groups {gops}, "
                       f"expected {pictures} in {groups}")
    audio_offsets = _parse_audio(audio_es, AUDIO_BITRATE, SAMPLE_RATE)
    video_packets = 3 * pictures - 2 - audio_packets

    # Zero bytes before picture headers bring the video up to the size that
    # fills its blocks with ~12-byte packet headers, spread evenly so the
    # delivery rate stays smooth.
    end_code = b"\x00\x00\x01\xb7"
    fill_target = video_packets * (VIDEO_ROOM - 12) - len(end_code) - 8
    pad_total = max(0, fill_target - len(video_es))
    starts, codes, zeros_before = array.array("q"), array.array("q"), array.array("q")
    out_len = 0
    bounds = units.starts + array.array("q", [len(video_es)])
    if pad_by_buffer:
        padding = buffer_padding([bounds[i + 1] - bounds[i] for i in range(len(units))], pad_total)
    for i in range(len(units)):
        if pad_by_buffer:
            zeros = padding[i]
        else:
            zeros = pad_total * (i + 1) // len(units) - pad_total * i // len(units)
        starts.append(out_len)
        codes.append(out_len + zeros + (units.codes[i] - units.starts[i]))
        zeros_before.append(zeros)
        out_len += zeros + bounds[i + 1] - bounds[i]
    ends = starts[1:] + array.array("q", [out_len])
    video_data = Padded(video_es, bounds, zeros_before, starts, end_code)
    if len(video_data) > video_packets * (VIDEO_ROOM - 1):
        raise MuxError("video stream too large for its blocks")

    frame_ends = audio_offsets[1:] + array.array("q", [len(audio_es)])
    log(f"pictures {pictures}, groups {len(gops)}, video {len(video_es)} bytes "
        f"(+{pad_total} zero), audio {len(audio_offsets)} frames "
        f"{len(audio_es)} bytes; blocks: video {video_packets}, audio {audio_packets}")

    reorder = 1 if 3 in units.types else 0

    def attempt(start_delay, out=None):
        video = dict(data=video_data, codes=codes, unit_ends=ends, dts=array.array("q"),
                     times=(array.array("q"), array.array("q")))
        for j in range(len(units)):
            # MPEG-1 reorders by at most one picture: with B pictures,
            # decoding runs one picture period ahead of display.
            dts = start_delay + (j - reorder) * PICTURE_TICKS
            pts = start_delay + units.order[j] * PICTURE_TICKS
            video["dts"].append(dts)
            video["times"][0].append(pts)
            video["times"][1].append(-1 if pts == dts else dts)
        apts = array.array("q", (start_delay + k * AUDIO_FRAME_SAMPLES * 90000 // SAMPLE_RATE
                                 for k in range(len(audio_offsets))))
        audio = dict(data=audio_es, starts=audio_offsets, frame_ends=frame_ends,
                     pts=apts, times=(apts, None))
        return schedule(video, audio, 0, video_packets, audio_packets,
                        2 * SCR_STEP, out)

    feasible = []
    for start_delay in range(9000, 45001, 450):
        try:
            stats = attempt(start_delay)[1]
        except MuxError as e:
            stats = dict(ok=False, error=str(e))
        if os.environ.get("MOVIE_DEBUG"):
            log(f"  delay {start_delay}: {stats}")
        if stats["ok"]:
            feasible.append(start_delay)
    if not feasible:
        raise MuxError("no start delay satisfies the buffer model")
    # Middle of the workable range: furthest from both underflow (too
    # short a delay) and overflow (too long).
    start_delay = feasible[len(feasible) // 2]
    stats = {}

    def write(f):
        stats.update(attempt(start_delay, f)[1])

    data = written(out, write)
    log(f"start delay {start_delay / 90000:.3f} s, video slack "
        f"{stats['video_slack'] / 90:.0f} ms, audio slack "
        f"{stats['audio_slack'] / 90:.0f} ms, buffer peaks video "
        f"{stats['video_peak']} / audio {stats['audio_peak']} bytes")
    return data


def choose_audio(pictures, frame_bytes):
    """Audio packet count for a given frame count, or None if nothing fits.

    Payloads must stay where a 5..23-byte packet header can absorb the
    difference; aim for the proportion of the full movie.
    """
    lo = -(-frame_bytes // (AUDIO_ROOM - 8))
    hi = frame_bytes // (AUDIO_ROOM - 20)
    if lo > hi:
        return None
    want = round(pictures * FULL_AUDIO_BLOCKS / FULL_PICTURES)
    return min(max(want, lo), hi)


def audio_frames_for(pictures):
    """Sound frames that end AUDIO_SHORTFALL before the last picture."""
    return math.floor((pictures / FPS - AUDIO_SHORTFALL) *
                      SAMPLE_RATE / AUDIO_FRAME_SAMPLES)


def check_video_format(video_es):
    params = sequence_params(video_es)
    if params != (352, 288, 8, 3, VIDEO_BITRATE // 400):
        w, h, aspect, rate, bitrate = params
        raise MuxError(f"video: unexpected sequence header {w}x{h} "
                       f"aspect {aspect} rate {rate} bitrate {bitrate}")


def mux(video_es, audio_es, log, out=None):
    """The movie from an MPEG-1 video and a Layer II sound track encoded
    elsewhere (25 pictures/s, closed groups, no B pictures; 224 kbit/s,
    44.1 kHz stereo), written to the file named out (or returned as bytes).
    The sound should be audio_frames_for(pictures) frames long; when the
    block layout cannot take that many, frames are dropped from its end."""
    with opened(video_es, audio_es) as (video_es, audio_es):
        check_video_format(video_es)
        pictures = len(_parse_video(video_es)[0])
        offsets = _parse_audio(audio_es, AUDIO_BITRATE, SAMPLE_RATE)
        frames = min(len(offsets), audio_frames_for(pictures))
        while True:
            if frames < 1:
                raise MuxError("too few pictures for a sound track")
            end = offsets[frames] if frames < len(offsets) else len(audio_es)
            audio_packets = choose_audio(pictures, end)
            if audio_packets:
                break
            frames -= 1
        return _build(pictures, None, video_es, Joined(audio_es, length=end), audio_packets, log, True, out)


# ------------------------------------------------- layout of any size and rate

# frame_rate_code -> pictures per second as a fraction
FRAME_RATES = {1: (24000, 1001), 2: (24, 1), 3: (25, 1), 4: (30000, 1001), 5: (30, 1),
               6: (50, 1), 7: (60000, 1001), 8: (60, 1)}
ANY_PACK = 2324                  # the largest pack: one packet each, as in the Video-CD layout
ANY_AUDIO_STD = 64 * 128         # 8 KiB of sound buffer: a sixth of a second and more
MAX_STD = 8191 * 1024            # the largest decoder buffer a system header can declare
MIN_PAYLOAD = 256                # a buffer with less room than this waits for a picture to go


def system_header_any(rate, video_std, audio_std):
    bound = (1 << 23) | (rate << 1) | 1
    body = bytes([bound >> 16, (bound >> 8) & 0xFF, bound & 0xFF,
                  1 << 2,                                 # one sound stream, variable rate
                  0b11100001,                             # locked to the clock, one video stream
                  0xFF,
                  VIDEO_ID, 0xE0 | (video_std // 1024) >> 8, (video_std // 1024) & 0xFF,
                  AUDIO_ID, 0xC0 | (audio_std // 128) >> 8, (audio_std // 128) & 0xFF])
    return b"\x00\x00\x01\xbb" + len(body).to_bytes(2, "big") + body


def pack_header_any(scr, rate):
    field = (1 << 23) | (rate << 1) | 1
    return (b"\x00\x00\x01\xba" + timestamp(2, scr) +
            bytes([field >> 16, (field >> 8) & 0xFF, field & 0xFF]))


class AnyStream:
    """One elementary stream as the scheduler sends it: access units with their decoding times,
    and the decoder buffer that must never overflow or run dry."""

    def __init__(self, stream_id, data, unit_bounds, stamp_offsets, times, std, std_field):
        self.id, self.data, self.times, self.std, self.std_field = stream_id, data, times, std, std_field
        self.size = len(data)
        self.ends = unit_bounds[1:]            # the byte after each access unit
        self.stamps = stamp_offsets            # where each access unit's time stamp belongs
        self.pos = 0                           # bytes sent
        self.done = 0                          # access units wholly sent
        self.gone = 0                          # access units decoded (out of the buffer)
        self.next_stamp = 0
        self.first = True

    def left(self):
        return self.size - self.pos

    def decode(self, t):
        while self.gone < self.done and self.times[self.gone] <= t:
            self.gone += 1

    def level(self):
        return self.pos - (self.ends[self.gone - 1] if self.gone else 0)


def schedule_any(video, audio, rate, out, log=None):
    """Writes the packs to out; their number, or None when some access unit would arrive after its
    decoding time (out then holds the packs up to there)."""
    streams = [video, audio]
    packs, t = 0, 0
    while video.left() or audio.left():
        best = None
        for st in streams:
            st.decode(t)
            if not st.left():
                continue
            head = 12 + 6 + (2 if st.first else 0) + 5 + (len(system_header_any(rate, 1024, 128))
                                                           if not packs else 0)
            size = min(st.left(), st.std - st.level(), ANY_PACK - head)
            if size < min(st.left(), MIN_PAYLOAD):
                continue
            deadline = st.times[st.done]
            if best is None or deadline < best[0]:
                best = (deadline, st, size)
        if best is None:
            # Both buffers are full: the clock waits for the next picture or sound frame to go.
            waits = [st.times[st.gone] for st in streams if st.gone < st.done]
            if not waits or min(waits) <= t:
                raise MuxError("an access unit is larger than its decoder buffer")
            t = min(waits)
            continue
        _, st, size = best
        stamp = None
        if st.next_stamp < len(st.stamps) and st.stamps[st.next_stamp] < st.pos + size:
            stamp = st.times[st.next_stamp]
        fields = packet_fields(0, st.std_field if st.first else None, stamp, None)
        while st.next_stamp < len(st.stamps) and st.stamps[st.next_stamp] < st.pos + size:
            st.next_stamp += 1
        body = fields + st.data.read(st.pos, size)
        packet = b"\x00\x00\x01" + bytes([st.id]) + len(body).to_bytes(2, "big") + body
        head = pack_header_any(t, rate)
        if not packs:
            head += system_header_any(rate, video.std, audio.std)
        pack = head + packet
        out.write(pack)
        packs += 1
        st.pos += size
        st.first = False
        t_end = t - (-len(pack) * 90000 // (rate * 50))
        while st.done < len(st.ends) and st.ends[st.done] <= st.pos:
            if t_end > st.times[st.done]:
                return None, t
            st.done += 1
        t = t_end
    return packs, t


def mux_any(video_es, audio_es, bitrate, sample_rate, video_buffer, log, out=None):
    """An MPEG-1 system stream of any picture size and frame rate (closed groups, no B pictures)
    and Layer II sound at the given rate, written to the file named out (or returned as bytes).
    The mux rate starts at the stream's own peak (its busiest second) and rises until every
    picture and sound frame reaches its decoder in time; the video decoder buffer is the
    encoder's (video_buffer bytes), or the largest picture's size where that is larger."""
    with opened(video_es, audio_es) as (video_es, audio_es):
        return written(out, lambda f: _mux_any(video_es, audio_es, bitrate, sample_rate, video_buffer, log, f))


def _mux_any(video_es, audio_es, bitrate, sample_rate, video_buffer, log, out):
    params = sequence_params(video_es)
    if params[3] not in FRAME_RATES:
        raise MuxError(f"video: frame rate code {params[3]}")
    num, den = FRAME_RATES[params[3]]
    units, _ = _parse_video(video_es)
    if 3 in units.types:
        raise MuxError("video: B pictures")
    offsets = _parse_audio(audio_es, bitrate, sample_rate)
    video_data = Joined(video_es, b"\x00\x00\x01\xb7")
    v_bounds = units.starts + array.array("q", [len(video_data)])
    a_bounds = offsets + array.array("q", [len(audio_es)])
    sizes = array.array("q", (v_bounds[i + 1] - v_bounds[i] for i in range(len(units))))
    per_second = -(-num // den)
    # The busiest second: the largest sum of per_second pictures in a row.
    window = busiest = sum(sizes[:per_second])
    for i in range(1, len(sizes) - per_second + 1):
        window += sizes[i + per_second - 1] - sizes[i - 1]
        busiest = max(busiest, window)
    busiest = busiest * per_second / min(per_second, len(sizes))
    audio_per_second = bitrate / 8
    # Never below the Video-CD rate, which every MPEG-1 player takes: Windows' media device (as
    # Wine runs it) cannot read a stream that declares much less.
    rate = max(MUX_RATE, math.ceil((busiest + audio_per_second) * 1.04 / 50))
    video_std = min(MAX_STD, -(-max(video_buffer, max(sizes) + 4096) // 1024) * 1024)
    for attempt in range(16):
        delay = math.ceil(90000 * (video_std + ANY_AUDIO_STD) / (rate * 50)) + 4500
        v_times = array.array("q", (delay + k * 90000 * den // num for k in range(len(units))))
        a_times = array.array("q", (delay + k * AUDIO_FRAME_SAMPLES * 90000 // sample_rate
                                    for k in range(len(offsets))))
        video = AnyStream(VIDEO_ID, video_data, v_bounds, units.codes, v_times,
                          video_std, (1, video_std // 1024))
        audio = AnyStream(AUDIO_ID, audio_es, a_bounds, offsets, a_times, ANY_AUDIO_STD,
                          (0, ANY_AUDIO_STD // 128))
        packs, _ = schedule_any(video, audio, rate, out, log)
        if packs is not None:
            log(f"mux rate {rate * 50 * 8 / 1e6:.2f} Mbit/s, start delay {delay / 90000:.3f} s, "
                f"video buffer {video_std // 1024} KiB, {packs} packs")
            return
        # What this rate wrote goes: the next one lays the stream out again from its start.
        out.seek(0)
        out.truncate()
        rate = math.ceil(rate * 1.25)
        video_std = min(MAX_STD, -(-int(video_std * 1.25) // 1024) * 1024)
    raise MuxError("no mux rate delivers every picture in time")
