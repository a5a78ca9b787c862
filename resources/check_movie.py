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
"""

import argparse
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


def check_video(es, summary):
    codes = []
    pos = es.find(b"\x00\x00\x01")
    while pos >= 0:
        codes.append((pos, es[pos + 3]))
        pos = es.find(b"\x00\x00\x01", pos + 4)
    require(codes and codes[0][1] == 0xB3,
            "video: stream does not begin with a sequence header")
    require(es[:codes[0][0]].count(0) == codes[0][0],
            "video: data before the first sequence header")
    ends = [p for p, c in codes if c == 0xB7]
    require(len(ends) == 1, f"video: {len(ends)} sequence end codes (need 1)")
    require(codes[-1][1] == 0xB7, "video: start codes after the sequence end code")
    tail = es[ends[0] + 4:]
    require(tail.count(0) == len(tail),
            "video: sequence end code followed by non-zero bytes")
    pictures = gops = 0
    prev = None
    after_gop = False
    for pos, code in codes:
        where = f"video byte {pos}"
        if code == 0xB3:
            b = es[pos + 4:pos + 12]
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
            require(prev == 0xB3, f"{where}: group of pictures without a "
                                  "sequence header right before it")
            gops += 1
            after_gop = True
        elif code == 0x00:
            require(gops > 0, f"{where}: picture before the first group")
            ptype = (es[pos + 5] >> 3) & 7
            require(ptype in (1, 2, 3), f"{where}: picture coding type {ptype}")
            require(not after_gop or ptype == 1,
                    f"{where}: group does not start with an I picture")
            after_gop = False
            pictures += 1
        elif code == 0xB7 or code == 0xB2 or 0x01 <= code <= 0xAF:
            pass
        else:
            raise Violation(f"{where}: unexpected start code {code:#04x}")
        prev = code
    seq_headers = sum(1 for _, c in codes if c == 0xB3)
    require(seq_headers == gops, f"video: {seq_headers} sequence headers for "
                                 f"{gops} groups of pictures")
    summary.update(pictures=pictures, gops=gops)


def check_audio(es, summary):
    pos = frames = 0
    while pos < len(es):
        h = es[pos:pos + 4]
        where = f"audio frame {frames} (byte {pos})"
        require(len(h) == 4 and h[0] == 0xFF and h[1] & 0xF0 == 0xF0,
                f"{where}: no frame sync")
        require(h[1] & 0x0E == 0x0C, f"{where}: not MPEG-1 Layer II")
        require(h[1] & 1, f"{where}: CRC present")
        require(LAYER2_KBPS[h[2] >> 4] == 224,
                f"{where}: bit rate {LAYER2_KBPS[h[2] >> 4]} kbit/s")
        require((h[2] >> 2) & 3 == 0, f"{where}: sampling rate is not 44.1 kHz")
        require(h[3] >> 6 == 0, f"{where}: channel mode {h[3] >> 6} (not stereo)")
        pos += 144 * 224000 // 44100 + ((h[2] >> 1) & 1)
        frames += 1
    require(pos == len(es), "audio: last frame truncated")
    summary.update(audio_frames=frames)


def is_vcd(data):
    """Whether the stream is laid out in Video-CD blocks: the layout's mux rate, and a pack at the
    start of every block (a stream of any size may declare that mux rate too, as its lowest)."""
    if len(data) < 12 or data[:4] != b"\x00\x00\x01\xba":
        return True      # held to the strict rules, which say what is wrong
    if ((data[9] & 0x7F) << 15) | (data[10] << 7) | (data[11] >> 1) != MUX_RATE:
        return False
    return len(data) % BLOCK == 0 and all(data[at:at + 4] == b"\x00\x00\x01\xba" for at in range(0, len(data), BLOCK))


def check(data, full=False, layout=None):
    """layout 'vcd', 'any', or None to tell from the stream's layout."""
    if layout is None:
        layout = "vcd" if full or is_vcd(data) else "any"
    if layout == "any":
        return check_any(data)
    require(data and len(data) % BLOCK == 0,
            f"size {len(data)} is not a multiple of {BLOCK}")
    require(b"\x00\x00\x01\xb9" not in data, "contains a system end code")
    blocks = len(data) // BLOCK
    require(blocks >= 4, f"only {blocks} blocks")
    video, audio = bytearray(), bytearray()
    counts = {VIDEO_ID: 0, AUDIO_ID: 0}
    stamps = {VIDEO_ID: [], AUDIO_ID: []}
    last_scr = None
    kind = None
    for n in range(blocks):
        block = data[n * BLOCK:(n + 1) * BLOCK]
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
            stamps[kind].append((decode, pts))
        target += body[size:]
        counts[kind] += 1
    require(kind == VIDEO_ID, "last block is not a video block")
    for kind, name in ((VIDEO_ID, "video"), (AUDIO_ID, "audio")):
        decodes = [d for d, _ in stamps[kind]]
        require(decodes, f"{name}: no time stamps")
        require(all(a < b for a, b in zip(decodes, decodes[1:])),
                f"{name}: decoding time stamps do not increase")
    first_video = min(p for _, p in stamps[VIDEO_ID])
    first_audio = stamps[AUDIO_ID][0][1]
    require(abs(first_video - first_audio) <= 90,
            f"audio starts {(first_audio - first_video) / 90:.1f} ms off the video")

    summary = dict(blocks=blocks, video=counts[VIDEO_ID], audio=counts[AUDIO_ID],
                   size=len(data))
    check_video(bytes(video), summary)
    check_audio(bytes(audio), summary)
    if full:
        for key, want in FULL.items():
            require(summary[key] == want, f"{key}: {summary[key]}, expected {want}")
    return summary


def start_codes(es):
    codes = []
    pos = es.find(b"\x00\x00\x01")
    while pos >= 0:
        codes.append((pos, es[pos + 3]))
        pos = es.find(b"\x00\x00\x01", pos + 4)
    return codes


def video_units(es, summary):
    """The pictures of a video stream: [(first byte, picture start code offset)], each with the
    sequence and group headers before it; checks the sequence's own rules on the way."""
    codes = start_codes(es)
    require(codes and codes[0][1] == 0xB3, "video: stream does not begin with a sequence header")
    ends = [p for p, c in codes if c == 0xB7]
    require(len(ends) == 1 and codes[-1][1] == 0xB7, "video: not one sequence end code at its end")
    units, pending, gops, params, after_gop = [], None, 0, None, False
    prev = None
    for pos, code in codes:
        where = f"video byte {pos}"
        if code == 0xB3:
            b = es[pos + 4:pos + 12]
            here = ((b[0] << 4) | (b[1] >> 4), ((b[1] & 15) << 8) | b[2], b[3] & 15)
            require(params is None or here == params, f"{where}: the picture size or rate changes")
            require(here[2] in FRAME_RATES, f"{where}: frame rate code {here[2]}")
            require(b[6] & 0x20, f"{where}: sequence header marker bit")
            params = here
            pending = pos if pending is None else pending
        elif code == 0xB8:
            require(prev == 0xB3, f"{where}: group of pictures without a sequence header right before it")
            gops += 1
            after_gop = True
        elif code == 0x00:
            require(gops > 0, f"{where}: picture before the first group")
            ptype = (es[pos + 5] >> 3) & 7
            require(ptype in (1, 2), f"{where}: picture coding type {ptype} (I and P pictures only)")
            require(not after_gop or ptype == 1, f"{where}: group does not start with an I picture")
            after_gop = False
            units.append((pos if pending is None else pending, pos))
            pending = None
        elif not (code in (0xB7, 0xB2) or 0x01 <= code <= 0xAF):
            raise Violation(f"{where}: unexpected start code {code:#04x}")
        prev = code
    require(sum(1 for _, c in codes if c == 0xB3) == gops, "video: a sequence header for each group")
    summary.update(pictures=len(units), gops=gops, width=params[0], height=params[1],
                   frame_rate=FRAME_RATES[params[2]])
    return units


def audio_units(es, summary):
    pos, units, layout = 0, [], None
    while pos < len(es):
        h = es[pos:pos + 4]
        where = f"audio frame {len(units)} (byte {pos})"
        require(len(h) == 4 and h[0] == 0xFF and h[1] & 0xFE == 0xFC, f"{where}: no MPEG-1 Layer II frame")
        rate, kbps = LAYER2_RATES.get((h[2] >> 2) & 3), LAYER2_KBPS[(h[2] >> 4) % 15]
        require(rate and kbps, f"{where}: bad sampling or bit rate")
        require(layout in (None, (rate, kbps)), f"{where}: the sampling or bit rate changes")
        require(h[3] >> 6 == 0, f"{where}: channel mode {h[3] >> 6} (not stereo)")
        layout = (rate, kbps)
        units.append((pos, pos))
        pos += 144 * kbps * 1000 // rate + ((h[2] >> 1) & 1)
    require(units and pos == len(es), "audio: no frames, or the last one truncated")
    summary.update(audio_frames=len(units), sample_rate=layout[0], audio_kbps=layout[1])
    return units


def check_any(data):
    """The rules for a stream of any size and rate."""
    packs, pos, bounds, mux_rate = [], 0, {}, None
    packets = {VIDEO_ID: [], AUDIO_ID: []}
    es = {VIDEO_ID: bytearray(), AUDIO_ID: bytearray()}
    while pos < len(data):
        where = f"pack {len(packs) + 1} (byte {pos})"
        if data[pos:pos + 4] == b"\x00\x00\x01\xb9" and pos + 4 == len(data):
            break
        scr = read_pack_header(data[pos:pos + 12], where, None)
        rate = ((data[pos + 9] & 0x7F) << 15) | (data[pos + 10] << 7) | (data[pos + 11] >> 1)
        require(rate > 0 and (mux_rate is None or rate == mux_rate), f"{where}: mux rate {rate}")
        mux_rate = rate
        start, pos = pos, pos + 12
        if data[pos:pos + 4] == b"\x00\x00\x01\xbb":
            _, _, streams, size = read_system_header(data[pos:], where, rate)
            b = data[pos:pos + size]
            for i in range(12, size, 3):
                bounds[b[i]] = (b[i + 1] & 0x1F) * 256 + b[i + 2] << (10 if b[i + 1] & 0x20 else 7)
            pos += size
        stream_packets = []
        while pos < len(data) and data[pos:pos + 3] == b"\x00\x00\x01" and data[pos + 3] not in (0xBA, 0xB9):
            kind, length = data[pos + 3], int.from_bytes(data[pos + 4:pos + 6], "big")
            body = data[pos + 6:pos + 6 + length]
            require(len(body) == length, f"{where}: packet cut short")
            if kind in packets:
                size, pts, dts = read_packet_fields(body, where)
                stream_packets.append((kind, len(es[kind]), len(body) - size, pts, dts))
                es[kind] += body[size:]
            else:
                require(kind == PADDING_ID, f"{where}: packet of stream {kind:#04x}")
            pos += 6 + length
        require(pos == len(data) or data[pos:pos + 4] in (b"\x00\x00\x01\xba", b"\x00\x00\x01\xb9"),
                f"{where}: bytes that belong to no packet")
        ticks = -(-(pos - start) * 90000 // (rate * 50))
        if packs:
            require(scr - packs[-1][0] >= packs[-1][1],
                    f"{where}: SCR advances {scr - packs[-1][0]}, faster than the mux rate allows "
                    f"({packs[-1][1]})")
        packs.append((scr, ticks))
        for kind, at, size, pts, dts in stream_packets:
            packets[kind].append((scr, scr + ticks, at, size, pts, dts))
    require(VIDEO_ID in bounds and AUDIO_ID in bounds, "no system header declaring video and sound")
    summary = dict(size=len(data), packs=len(packs), blocks=len(packs), mux_rate=mux_rate * 50 * 8,
                   video_buffer=bounds[VIDEO_ID], audio_buffer=bounds[AUDIO_ID])
    units = {VIDEO_ID: video_units(bytes(es[VIDEO_ID]), summary),
             AUDIO_ID: audio_units(bytes(es[AUDIO_ID]), summary)}
    num, den = summary["frame_rate"]
    periods = {VIDEO_ID: lambda k: k * 90000 * den // num,
               AUDIO_ID: lambda k: k * 1152 * 90000 // summary["sample_rate"]}
    first = {}
    for kind, name in ((VIDEO_ID, "video"), (AUDIO_ID, "audio")):
        # The decoding time of each access unit: from the stamp of the packet its start code
        # begins in, else from the one before it at the stream's own period.
        starts = [code for _, code in units[kind]]
        times, i = [None] * len(starts), 0
        for _, _, at, size, pts, dts in packets[kind]:
            while i < len(starts) and starts[i] < at:
                i += 1
            if pts is not None:
                require(i < len(starts) and starts[i] < at + size,
                        f"{name}: a time stamp in a packet where no access unit begins")
                require(dts is None or pts >= dts, f"{name}: PTS before DTS")
                times[i] = dts if dts is not None else pts
        require(times[0] is not None, f"{name}: the first access unit has no time stamp")
        base, base_k = times[0], 0
        for k in range(len(times)):
            if times[k] is None:
                times[k] = base + periods[kind](k - base_k)
            else:
                require(k == 0 or times[k] > times[k - 1], f"{name}: decoding time stamps do not increase")
                base, base_k = times[k], k
        first[kind] = times[0]
        # The decoder buffer: never fuller than declared, and each unit whole by its time.
        unit_ends = [u[0] for u in units[kind][1:]] + [len(es[kind])]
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
        with open(args.file, "rb") as f:
            data = f.read()
        s = check(data, args.full, args.layout)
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
