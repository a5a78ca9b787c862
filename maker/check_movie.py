#!/usr/bin/env python3
"""Verify that a movie file is an MPEG-1 system stream moviesaver carries.

Usage: check_movie.py FILE [--full] [--layout vcd|any]

A stream in Video-CD blocks (the Video-CD mux rate, a pack at the start of
every block) is held to the exact block layout of the shipped movie
(--layout vcd demands it).
Any other (--layout any) is held to the rules that hold for any size: clock
references that rise no faster than the declared mux rate, each decoder
buffer never overflowing and every picture and sound frame there by its
decoding time, time stamps in order, groups of pictures that decode on
their own.  Exits 0 and prints a one-line summary when every rule holds;
otherwise prints the first violation and exits 1.  --full also demands the
exact totals of the shipped movie.  Standard library only.

A second opinion on what mpeg_mux.py writes: it reads the stream with parsers
of its own, so that a fault of the writer's parsers or schedule cannot hide
itself.  The format's fixed numbers (block size, mux rate, stream ids, the
rate tables) are facts of the format, not opinions, and come from mpeg_mux.py;
the shipped movie's totals are stated here, apart from the writer, as what
--full demands.

The stream is read in pieces, front to back, and its elementary streams are
checked as they come out of it: a movie of any length is checked in little
memory (a few numbers for each packet and access unit).
"""

import argparse
import array
import os
import sys

from mpeg_mux import (AUDIO_ID, AUDIO_ROOM, BLOCK, BLOCK_TICKS, FRAME_RATES, LAYER2_SAMPLE_RATES, MUX_RATE,
                      PADDING_ID, VIDEO_ID, VIDEO_ROOM)

MIN_SCR_STEP = BLOCK_TICKS                  # a block takes this long
VIDEO_PACKET_LENGTH = VIDEO_ROOM
AUDIO_PACKET_LENGTH = AUDIO_ROOM
FULL = dict(blocks=6084, video=5085, audio=997, pictures=2028, gops=138,
            size=14139216)
LAYER2_KBPS = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
LAYER2_RATES = LAYER2_SAMPLE_RATES


class Violation(Exception):
    pass


def require(cond, msg):
    if not cond:
        raise Violation(msg)


def read_timestamp(b, prefix, where):
    require(b[0] >> 4 == prefix and b[0] & 1 and b[2] & 1 and b[4] & 1,
            f"{where}: malformed time stamp")
    return (((b[0] >> 1) & 7) << 30) | (b[1] << 22) | ((b[2] >> 1) << 15) | \
        (b[3] << 7) | (b[4] >> 1)


def read_pack_header(b, where, mux_rate=MUX_RATE):
    require(b[:4] == b"\x00\x00\x01\xba", f"{where}: no pack header")
    scr = read_timestamp(b[4:9], 2, where + " SCR")
    require(b[9] & 0x80 and b[11] & 1, f"{where}: pack header marker bits")
    rate = ((b[9] & 0x7F) << 15) | (b[10] << 7) | (b[11] >> 1)
    require(mux_rate is None or rate == mux_rate, f"{where}: mux_rate {rate}, expected {mux_rate}")
    return scr


def read_system_header(b, where, mux_rate=MUX_RATE):
    """Returns (audio_bound, video_bound, [stream ids], header size)."""
    require(b[:4] == b"\x00\x00\x01\xbb", f"{where}: no system header")
    length = int.from_bytes(b[4:6], "big")
    require(length >= 6 and (length - 6) % 3 == 0,
            f"{where}: system header length {length}")
    require(b[6] & 0x80 and b[8] & 1, f"{where}: system header marker bits")
    rate = ((b[6] & 0x7F) << 15) | (b[7] << 7) | (b[8] >> 1)
    require(rate >= mux_rate, f"{where}: rate_bound {rate} below mux rate")
    require(b[10] & 0x20, f"{where}: system header marker bit")
    streams = []
    for i in range(12, 6 + length, 3):
        require(b[i + 1] >> 6 == 3, f"{where}: stream entry marker bits")
        streams.append(b[i])
    return b[9] >> 2, b[10] & 0x1F, streams, 6 + length


def read_padding(b, where):
    require(b[:4] == b"\x00\x00\x01" + bytes([PADDING_ID]),
            f"{where}: header block not completed by a padding packet")
    require(int.from_bytes(b[4:6], "big") == len(b) - 6,
            f"{where}: padding packet does not end at the block end")


def read_packet_fields(b, where):
    """MPEG-1 packet header after packet_length: returns (size, pts, dts)."""
    i = 0
    while b[i] == 0xFF:
        i += 1
    require(i <= 16, f"{where}: {i} stuffing bytes (at most 16)")
    if b[i] >> 6 == 1:
        i += 2
    pts = dts = None
    kind = b[i] >> 4
    if kind == 2:
        pts = read_timestamp(b[i:i + 5], 2, where + " PTS")
        i += 5
    elif kind == 3:
        pts = read_timestamp(b[i:i + 5], 3, where + " PTS")
        dts = read_timestamp(b[i + 5:i + 10], 1, where + " DTS")
        i += 10
    else:
        require(b[i] == 0x0F, f"{where}: malformed packet header")
        i += 1
    return i, pts, dts


class Window:
    """The stream, bytes or an open file, read forward: the bytes at [at, at + n), fewer at its end."""
    PIECE = 1 << 22

    def __init__(self, data):
        self.file = None if isinstance(data, (bytes, bytearray, memoryview)) else data
        self.data = data
        self.size = len(data) if self.file is None else os.fstat(data.fileno()).st_size
        self.base, self.window = 0, b""

    def __len__(self):
        return self.size

    def view(self, at, n):
        if self.file is None:
            return self.data[at:at + n]
        end = self.base + len(self.window)
        if not (self.base <= at and (at + n <= end or end == self.size)):
            self.file.seek(at)
            self.base, self.window = at, self.file.read(max(n, self.PIECE))
        return self.window[at - self.base:at - self.base + n]

    def find(self, pattern):
        """Whether pattern is anywhere in the stream."""
        at, overlap = 0, len(pattern) - 1
        while at < self.size:
            if pattern in self.view(max(0, at - overlap), self.PIECE + overlap):
                return True
            at += self.PIECE
        return False


class StartCodes:
    """The start codes of an elementary stream fed in pieces, found as bytes.find finds them in the
    whole stream (each search from the last one found plus 4): each is handed to found(offset, the
    12 bytes from it, fewer at the end). Also keeps where its first and last non-zero bytes are."""
    HEAD = 12

    def __init__(self, found):
        self.found = found
        self.buf, self.base, self.pos, self.size = bytearray(), 0, 0, 0
        self.first_nonzero, self.last_nonzero = None, -1

    def feed(self, piece):
        kept = len(piece.rstrip(b"\0"))
        if kept:
            if self.first_nonzero is None:
                self.first_nonzero = self.size + len(piece) - len(piece.lstrip(b"\0"))
            self.last_nonzero = self.size + kept - 1
        self.size += len(piece)
        self.buf += piece
        self._scan(False)

    def finish(self):
        self._scan(True)

    def _scan(self, final):
        buf = self.buf
        while True:
            i = buf.find(b"\x00\x00\x01", max(0, self.pos - self.base))
            if i < 0 or (i + self.HEAD > len(buf) and not final):
                break
            self.found(self.base + i, bytes(buf[i:i + self.HEAD]))
            self.pos = self.base + i + 4
        keep = min(len(buf), i if i >= 0 else max(self.pos - self.base, len(buf) - 2))
        del buf[:keep]
        self.base += keep


class Rules:
    """Rules checked on an elementary stream as it is fed: the first broken one is kept, and
    raised when the stream's own checks are due."""

    def __init__(self):
        self.fault = None

    def keep(self, rule, *args):
        if self.fault is None:
            try:
                rule(*args)
            except Violation as e:
                self.fault = e


class VideoCheck(Rules):
    """The Video-CD layout's video: the shipped movie's sequence, groups and pictures."""

    def __init__(self):
        super().__init__()
        self.codes = StartCodes(self.code)
        self.first = self.last = self.prev = None
        self.ends = self.end_at = self.seq_headers = self.pictures = self.gops = 0
        self.after_gop = False

    def feed(self, piece):
        self.codes.feed(piece)

    def code(self, pos, head):
        code = head[3]
        if self.first is None:
            self.first = (pos, code)
        self.last = code
        if code == 0xB7:
            self.ends += 1
            self.end_at = pos
        elif code == 0xB3:
            self.seq_headers += 1
        self.keep(self.rule, pos, code, head)
        self.prev = code

    def rule(self, pos, code, head):
        where = f"video byte {pos}"
        if code == 0xB3:
            b = head[4:12]
            width = (b[0] << 4) | (b[1] >> 4)
            height = ((b[1] & 15) << 8) | b[2]
            aspect, rate = b[3] >> 4, b[3] & 15
            bitrate = (b[4] << 10) | (b[5] << 2) | (b[6] >> 6)
            require((width, height) == (352, 288), f"{where}: size {width}x{height}")
            require(aspect == 8, f"{where}: pel aspect ratio code {aspect}")
            require(rate == 3, f"{where}: frame rate code {rate}")
            require(bitrate == 2875, f"{where}: bit_rate {bitrate} (x400 bit/s)")
            require(b[6] & 0x20, f"{where}: sequence header marker bit")
        elif code == 0xB8:
            require(self.prev == 0xB3, f"{where}: group of pictures without a "
                                       "sequence header right before it")
            self.gops += 1
            self.after_gop = True
        elif code == 0x00:
            require(self.gops > 0, f"{where}: picture before the first group")
            ptype = (head[5] >> 3) & 7
            require(ptype in (1, 2, 3), f"{where}: picture coding type {ptype}")
            require(not self.after_gop or ptype == 1,
                    f"{where}: group does not start with an I picture")
            self.after_gop = False
            self.pictures += 1
        elif code == 0xB7 or code == 0xB2 or 0x01 <= code <= 0xAF:
            pass
        else:
            raise Violation(f"{where}: unexpected start code {code:#04x}")

    def finish(self, summary):
        self.codes.finish()
        require(self.first is not None and self.first[1] == 0xB3,
                "video: stream does not begin with a sequence header")
        require(self.codes.first_nonzero >= self.first[0],
                "video: data before the first sequence header")
        require(self.ends == 1, f"video: {self.ends} sequence end codes (need 1)")
        require(self.last == 0xB7, "video: start codes after the sequence end code")
        require(self.codes.last_nonzero < self.end_at + 4,
                "video: sequence end code followed by non-zero bytes")
        if self.fault:
            raise self.fault
        require(self.seq_headers == self.gops, f"video: {self.seq_headers} sequence headers for "
                                               f"{self.gops} groups of pictures")
        summary.update(pictures=self.pictures, gops=self.gops)


class Frames(Rules):
    """Layer II frames of an elementary stream fed in pieces: rule(header, where) for each, and the
    frame's length from rule's answer."""

    def __init__(self):
        super().__init__()
        self.buf, self.base, self.pos, self.size, self.frames = bytearray(), 0, 0, 0, 0

    def feed(self, piece):
        self.size += len(piece)
        if self.fault is not None:
            return
        self.buf += piece
        while self.fault is None and self.pos + 4 <= self.size:
            self.keep(self.frame, bytes(self.buf[self.pos - self.base:self.pos - self.base + 4]))
        # What no frame header needs any more.
        drop = min(len(self.buf), max(0, self.pos - self.base))
        del self.buf[:drop]
        self.base += drop

    def frame(self, h):
        where = f"audio frame {self.frames} (byte {self.pos})"
        self.pos += self.rule(h, where)
        self.frames += 1

    def finish(self):
        """Whatever is left: a last header cut short."""
        while self.fault is None and self.pos < self.size:
            self.keep(self.frame, bytes(self.buf[self.pos - self.base:self.pos - self.base + 4]))


class AudioCheck(Frames):
    """The Video-CD layout's sound: 224 kbit/s Layer II at 44.1 kHz, stereo."""

    def rule(self, h, where):
        require(len(h) == 4 and h[0] == 0xFF and h[1] & 0xF0 == 0xF0,
                f"{where}: no frame sync")
        require(h[1] & 0x0E == 0x0C, f"{where}: not MPEG-1 Layer II")
        require(h[1] & 1, f"{where}: CRC present")
        require(LAYER2_KBPS[h[2] >> 4] == 224,
                f"{where}: bit rate {LAYER2_KBPS[h[2] >> 4]} kbit/s")
        require((h[2] >> 2) & 3 == 0, f"{where}: sampling rate is not 44.1 kHz")
        require(h[3] >> 6 == 0, f"{where}: channel mode {h[3] >> 6} (not stereo)")
        return 144 * 224000 // 44100 + ((h[2] >> 1) & 1)

    def finish(self, summary):
        super().finish()
        if self.fault:
            raise self.fault
        require(self.pos == self.size, "audio: last frame truncated")
        summary.update(audio_frames=self.frames)


def is_vcd(data):
    """Whether the stream is laid out in Video-CD blocks: the layout's mux rate, and a pack at the
    start of every block (a stream of any size may declare that mux rate too, as its lowest)."""
    head = data.view(0, 12)
    if len(head) < 12 or head[:4] != b"\x00\x00\x01\xba":
        return True      # held to the strict rules, which say what is wrong
    if ((head[9] & 0x7F) << 15) | (head[10] << 7) | (head[11] >> 1) != MUX_RATE:
        return False
    return len(data) % BLOCK == 0 and all(data.view(at, 4) == b"\x00\x00\x01\xba"
                                          for at in range(0, len(data), BLOCK))


def check(data, full=False, layout=None):
    """The summary of a stream that keeps the rules: data is the stream's bytes or its file's name.
    layout 'vcd', 'any', or None to tell from the stream's layout."""
    if isinstance(data, (str, os.PathLike)):
        with open(data, "rb") as f:
            return check(f, full, layout)
    data = Window(data)
    if layout is None:
        layout = "vcd" if full or is_vcd(data) else "any"
    if layout == "any":
        return check_any(data)
    require(len(data) and len(data) % BLOCK == 0,
            f"size {len(data)} is not a multiple of {BLOCK}")
    require(not data.find(b"\x00\x00\x01\xb9"), "contains a system end code")
    blocks = len(data) // BLOCK
    require(blocks >= 4, f"only {blocks} blocks")
    video, audio = VideoCheck(), AudioCheck()
    counts = {VIDEO_ID: 0, AUDIO_ID: 0}
    # The decoding time and presentation time of each packet that has them.
    stamps = {VIDEO_ID: (array.array("q"), array.array("q")), AUDIO_ID: (array.array("q"), array.array("q"))}
    last_scr = None
    kind = None
    for n in range(blocks):
        block = data.view(n * BLOCK, BLOCK)
        where = f"block {n + 1}"
        scr = read_pack_header(block, where)
        if last_scr is not None:
            require(scr - last_scr >= MIN_SCR_STEP,
                    f"{where}: SCR advances {scr - last_scr}, faster than the mux rate")
        last_scr = scr
        if n < 2:
            a_bound, v_bound, streams, size = read_system_header(block[12:], where)
            want = [VIDEO_ID] if n == 0 else [AUDIO_ID]
            require(streams == want, f"{where}: system header declares "
                    f"{[hex(s) for s in streams]}, expected {hex(want[0])} only")
            require((a_bound, v_bound) == ((0, 1) if n == 0 else (1, 0)),
                    f"{where}: audio/video bounds {a_bound}/{v_bound}")
            read_padding(block[12 + size:], where)
            continue
        require(block[12:15] == b"\x00\x00\x01", f"{where}: no packet after the pack header")
        kind = block[15]
        length = int.from_bytes(block[16:18], "big")
        if kind == VIDEO_ID:
            require(length == VIDEO_PACKET_LENGTH,
                    f"{where}: video packet length {length} does not fill the block")
            body = block[18:]
            target = video
        elif kind == AUDIO_ID:
            require(length == AUDIO_PACKET_LENGTH,
                    f"{where}: audio packet length {length}, expected "
                    f"{AUDIO_PACKET_LENGTH}")
            require(block[-20:] == bytes(20), f"{where}: last 20 bytes not zero")
            body = block[18:-20]
            target = audio
        else:
            raise Violation(f"{where}: packet of stream {kind:#04x}")
        size, pts, dts = read_packet_fields(body, where)
        if pts is not None:
            decode = dts if dts is not None else pts
            require(pts >= decode, f"{where}: PTS before DTS")
            require(decode > scr, f"{where}: decoding time before the data arrives")
            stamps[kind][0].append(decode)
            stamps[kind][1].append(pts)
        target.feed(body[size:])
        counts[kind] += 1
    require(kind == VIDEO_ID, "last block is not a video block")
    for kind, name in ((VIDEO_ID, "video"), (AUDIO_ID, "audio")):
        decodes = stamps[kind][0]
        require(decodes, f"{name}: no time stamps")
        require(all(decodes[i] < decodes[i + 1] for i in range(len(decodes) - 1)),
                f"{name}: decoding time stamps do not increase")
    first_video = min(stamps[VIDEO_ID][1])
    first_audio = stamps[AUDIO_ID][1][0]
    require(abs(first_video - first_audio) <= 90,
            f"audio starts {(first_audio - first_video) / 90:.1f} ms off the video")

    summary = dict(blocks=blocks, video=counts[VIDEO_ID], audio=counts[AUDIO_ID],
                   size=len(data))
    video.finish(summary)
    audio.finish(summary)
    if full:
        for key, want in FULL.items():
            require(summary[key] == want, f"{key}: {summary[key]}, expected {want}")
    return summary


class VideoUnits(Rules):
    """The pictures of a video stream of any size and rate fed in pieces: where each one's bytes
    begin (with the sequence and group headers before it) and where its picture start code is; the
    sequence's own rules are checked on the way."""

    def __init__(self):
        super().__init__()
        self.codes = StartCodes(self.code)
        self.firsts, self.starts = array.array("q"), array.array("q")
        self.first = self.last = self.prev = self.pending = self.params = None
        self.ends = self.seq_headers = self.gops = 0
        self.after_gop = False

    @property
    def size(self):
        return self.codes.size

    def feed(self, piece):
        self.codes.feed(piece)

    def code(self, pos, head):
        code = head[3]
        if self.first is None:
            self.first = code
        self.last = code
        self.ends += code == 0xB7
        self.seq_headers += code == 0xB3
        self.keep(self.rule, pos, code, head)
        self.prev = code

    def rule(self, pos, code, head):
        where = f"video byte {pos}"
        if code == 0xB3:
            b = head[4:12]
            here = ((b[0] << 4) | (b[1] >> 4), ((b[1] & 15) << 8) | b[2], b[3] & 15)
            require(self.params is None or here == self.params, f"{where}: the picture size or rate changes")
            require(here[2] in FRAME_RATES, f"{where}: frame rate code {here[2]}")
            require(b[6] & 0x20, f"{where}: sequence header marker bit")
            self.params = here
            self.pending = pos if self.pending is None else self.pending
        elif code == 0xB8:
            require(self.prev == 0xB3, f"{where}: group of pictures without a sequence header right before it")
            self.gops += 1
            self.after_gop = True
        elif code == 0x00:
            require(self.gops > 0, f"{where}: picture before the first group")
            ptype = (head[5] >> 3) & 7
            require(ptype in (1, 2), f"{where}: picture coding type {ptype} (I and P pictures only)")
            require(not self.after_gop or ptype == 1, f"{where}: group does not start with an I picture")
            self.after_gop = False
            self.firsts.append(pos if self.pending is None else self.pending)
            self.starts.append(pos)
            self.pending = None
        elif not (code in (0xB7, 0xB2) or 0x01 <= code <= 0xAF):
            raise Violation(f"{where}: unexpected start code {code:#04x}")

    def finish(self, summary):
        self.codes.finish()
        require(self.first == 0xB3, "video: stream does not begin with a sequence header")
        require(self.ends == 1 and self.last == 0xB7, "video: not one sequence end code at its end")
        if self.fault:
            raise self.fault
        require(self.seq_headers == self.gops, "video: a sequence header for each group")
        summary.update(pictures=len(self.starts), gops=self.gops, width=self.params[0], height=self.params[1],
                       frame_rate=FRAME_RATES[self.params[2]])


class AudioUnits(Frames):
    """The sound frames of a Layer II stream of any rate fed in pieces."""

    def __init__(self):
        super().__init__()
        self.starts = array.array("q")
        self.firsts = self.starts
        self.layout = None

    def rule(self, h, where):
        require(len(h) == 4 and h[0] == 0xFF and h[1] & 0xFE == 0xFC, f"{where}: no MPEG-1 Layer II frame")
        rate, kbps = LAYER2_RATES.get((h[2] >> 2) & 3), LAYER2_KBPS[(h[2] >> 4) % 15]
        require(rate and kbps, f"{where}: bad sampling or bit rate")
        require(self.layout in (None, (rate, kbps)), f"{where}: the sampling or bit rate changes")
        require(h[3] >> 6 == 0, f"{where}: channel mode {h[3] >> 6} (not stereo)")
        self.layout = (rate, kbps)
        self.starts.append(self.pos)
        return 144 * kbps * 1000 // rate + ((h[2] >> 1) & 1)

    def finish(self, summary):
        super().finish()
        if self.fault:
            raise self.fault
        require(self.frames and self.pos == self.size, "audio: no frames, or the last one truncated")
        summary.update(audio_frames=self.frames, sample_rate=self.layout[0], audio_kbps=self.layout[1])


class Packets:
    """What the timing rules need of each packet of one stream, as columns: the SCR of its pack and
    when the pack has been read, where its payload lies in the elementary stream, and its time
    stamps (-1: none)."""

    def __init__(self):
        self.columns = [array.array("q") for _ in range(6)]

    def add(self, *values):
        for column, value in zip(self.columns, values):
            column.append(-1 if value is None else value)

    def __len__(self):
        return len(self.columns[0])

    def __iter__(self):
        return zip(*self.columns)


def check_any(data):
    """The rules for a stream of any size and rate."""
    packs, pos, bounds, mux_rate = 0, 0, {}, None
    last = None  # the SCR of the pack before, and how long that pack takes to read
    packets = {VIDEO_ID: Packets(), AUDIO_ID: Packets()}
    es = {VIDEO_ID: VideoUnits(), AUDIO_ID: AudioUnits()}
    while pos < len(data):
        where = f"pack {packs + 1} (byte {pos})"
        if data.view(pos, 4) == b"\x00\x00\x01\xb9" and pos + 4 == len(data):
            break
        head = data.view(pos, 12)
        scr = read_pack_header(head, where, None)
        rate = ((head[9] & 0x7F) << 15) | (head[10] << 7) | (head[11] >> 1)
        require(rate > 0 and (mux_rate is None or rate == mux_rate), f"{where}: mux rate {rate}")
        mux_rate = rate
        start, pos = pos, pos + 12
        if data.view(pos, 4) == b"\x00\x00\x01\xbb":
            b = data.view(pos, 6 + int.from_bytes(data.view(pos + 4, 2), "big"))
            _, _, streams, size = read_system_header(b, where, rate)
            for i in range(12, size, 3):
                bounds[b[i]] = (b[i + 1] & 0x1F) * 256 + b[i + 2] << (10 if b[i + 1] & 0x20 else 7)
            pos += size
        stream_packets = []
        while pos < len(data):
            head = data.view(pos, 6)
            if head[:3] != b"\x00\x00\x01" or head[3] in (0xBA, 0xB9):
                break
            kind, length = head[3], int.from_bytes(head[4:6], "big")
            body = data.view(pos + 6, length)
            require(len(body) == length, f"{where}: packet cut short")
            if kind in packets:
                size, pts, dts = read_packet_fields(body, where)
                stream_packets.append((kind, es[kind].size, len(body) - size, pts, dts))
                es[kind].feed(body[size:])
            else:
                require(kind == PADDING_ID, f"{where}: packet of stream {kind:#04x}")
            pos += 6 + length
        require(pos == len(data) or data.view(pos, 4) in (b"\x00\x00\x01\xba", b"\x00\x00\x01\xb9"),
                f"{where}: bytes that belong to no packet")
        ticks = -(-(pos - start) * 90000 // (rate * 50))
        if last:
            require(scr - last[0] >= last[1],
                    f"{where}: SCR advances {scr - last[0]}, faster than the mux rate allows ({last[1]})")
        last = (scr, ticks)
        packs += 1
        for kind, at, size, pts, dts in stream_packets:
            packets[kind].add(scr, scr + ticks, at, size, pts, dts)
    require(VIDEO_ID in bounds and AUDIO_ID in bounds, "no system header declaring video and sound")
    summary = dict(size=len(data), packs=packs, blocks=packs, mux_rate=mux_rate * 50 * 8,
                   video_buffer=bounds[VIDEO_ID], audio_buffer=bounds[AUDIO_ID])
    es[VIDEO_ID].finish(summary)
    es[AUDIO_ID].finish(summary)
    sizes = {VIDEO_ID: es[VIDEO_ID].codes.size, AUDIO_ID: es[AUDIO_ID].size}
    num, den = summary["frame_rate"]
    periods = {VIDEO_ID: lambda k: k * 90000 * den // num,
               AUDIO_ID: lambda k: k * 1152 * 90000 // summary["sample_rate"]}
    first = {}
    for kind, name in ((VIDEO_ID, "video"), (AUDIO_ID, "audio")):
        # The decoding time of each access unit: from the stamp of the packet its start code
        # begins in, else from the one before it at the stream's own period.
        starts = es[kind].starts
        times, i = array.array("q", bytes(8 * len(starts))), 0
        stamped = bytearray(len(starts))
        for _, _, at, size, pts, dts in packets[kind]:
            while i < len(starts) and starts[i] < at:
                i += 1
            if pts >= 0:
                require(i < len(starts) and starts[i] < at + size,
                        f"{name}: a time stamp in a packet where no access unit begins")
                require(dts < 0 or pts >= dts, f"{name}: PTS before DTS")
                times[i] = dts if dts >= 0 else pts
                stamped[i] = 1
        require(stamped[0], f"{name}: the first access unit has no time stamp")
        base, base_k = times[0], 0
        for k in range(len(times)):
            if not stamped[k]:
                times[k] = base + periods[kind](k - base_k)
            else:
                require(k == 0 or times[k] > times[k - 1], f"{name}: decoding time stamps do not increase")
                base, base_k = times[k], k
        first[kind] = times[0]
        # The decoder buffer: never fuller than declared, and each unit whole by its time.
        unit_ends = es[kind].firsts[1:] + array.array("q", [sizes[kind]])
        arrived = done = gone = 0
        for scr, end, at, size, _, _ in packets[kind]:
            while gone < done and times[gone] <= scr:
                gone += 1
            level = arrived - (unit_ends[gone - 1] if gone else 0)
            require(level + size <= bounds[kind],
                    f"{name}: the decoder buffer overflows at SCR {scr} ({level + size} of {bounds[kind]} bytes)")
            arrived += size
            while done < len(unit_ends) and unit_ends[done] <= arrived:
                require(end <= times[done], f"{name}: access unit {done} arrives "
                                            f"{(end - times[done]) / 90:.1f} ms after its decoding time")
                done += 1
    require(abs(first[VIDEO_ID] - first[AUDIO_ID]) <= 90,
            f"audio starts {(first[AUDIO_ID] - first[VIDEO_ID]) / 90:.1f} ms off the video")
    summary["seconds"] = summary["pictures"] * den / num
    return summary


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("file")
    ap.add_argument("--full", action="store_true",
                    help="also require the exact totals of the full movie")
    ap.add_argument("--layout", choices=("vcd", "any"),
                    help="the Video-CD block layout, or the rules for any size (default: told from the stream)")
    args = ap.parse_args()
    try:
        s = check(args.file, args.full, args.layout)
    except (OSError, Violation) as e:
        print(f"{args.file}: FAIL: {e}")
        return 1
    except IndexError:
        print(f"{args.file}: FAIL: truncated or malformed header")
        return 1
    if "packs" not in s:
        print(f"{args.file}: OK: {s['size']} bytes, {s['blocks']} blocks "
              f"(2 header, {s['video']} video, {s['audio']} audio), "
              f"{s['pictures']} pictures in {s['gops']} groups "
              f"({s['pictures'] / 25:.2f} s), {s['audio_frames']} audio frames")
    else:
        num, den = s["frame_rate"]
        print(f"{args.file}: OK: {s['size']} bytes, {s['packs']} packs at {s['mux_rate'] / 1e6:.2f} Mbit/s, "
              f"{s['width']} x {s['height']}, {s['pictures']} pictures in {s['gops']} groups "
              f"({s['seconds']:.2f} s at {num / den:.3f}/s), {s['audio_frames']} audio frames at "
              f"{s['sample_rate'] / 1000:g} kHz; buffers video {s['video_buffer']} / audio "
              f"{s['audio_buffer']} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
