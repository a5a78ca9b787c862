#!/usr/bin/env python3
"""Generate the moviesaver demo movie as a Video-CD style MPEG-1 system stream.

ffmpeg encodes the two elementary streams (MPEG-1 video, MPEG-1 Layer II
audio); mpeg_mux.py lays them out in the block layout the player relies on.

Usage:
  make_movie.py OUT.mpg [--pictures N]
  make_movie.py OUT.mpg --damaged
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
from mpeg_mux import (AUDIO_BITRATE, AUDIO_FRAME_SAMPLES, BLOCK, FPS, FULL_GOPS, FULL_PICTURES, SAMPLE_RATE, VBV_BITS,
                      VIDEO_BITRATE, MuxError, audio_frames_for, build, check_video_format, choose_audio, pack_header,
                      parse_audio)


# ---------------------------------------------------------------- encoding

def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.stderr.write(r.stderr.decode(errors="replace"))
        raise MuxError("command failed: " + " ".join(cmd[:6]) + " ...")


def gop_sizes(pictures):
    """Mostly 15-picture groups, a few of 12, spread evenly.

    The group count follows the full movie's ratio (138 groups for 2,028
    pictures).
    """
    count = max(1, round(pictures * FULL_GOPS / FULL_PICTURES))
    sizes = [15] * count
    deficit = 15 * count - pictures
    shorten = max(0, min(deficit // 3, count))
    for i in range(shorten):
        sizes[(2 * i + 1) * count // (2 * shorten)] -= 3
    sizes[-1] -= 15 * count - 3 * shorten - pictures
    return sizes


def video_filter(seconds):
    # A slow plasma computed at low resolution (it is smooth anyway, and geq
    # is expensive), scaled up, with three soft glowing orbs drifting on top.
    v = ("st(0,sin(X/10.7+T*0.31)+sin(Y/9.2-T*0.23)+sin((X+Y)/15+T*0.17)"
         "+sin(hypot(X-44-28*sin(T*0.11),Y-36-20*cos(T*0.07))/7.3-T*0.6))")
    plasma = (f"color=c=black:s=88x72:r={FPS}:d={seconds},format=gbrp,"
              f"geq=r='{v};clip(125+95*sin(ld(0)*0.85+T*0.045),0,255)'"
              f":g='{v};clip(95+70*sin(ld(0)*0.85+1.9),0,255)'"
              f":b='{v};clip(165+80*sin(ld(0)*0.85+3.7-T*0.03),0,255)',"
              "scale=352:288:flags=bicubic")

    def orb(r, g, b, spread):
        return (f"color=c=black:s=96x96:r={FPS}:d={seconds},format=rgba,"
                f"geq=r='{r}':g='{g}':b='{b}'"
                f":a='min(255,330*exp(-(pow(X-48,2)+pow(Y-48,2))/{spread}))'")

    return (f"{plasma}[bg];{orb(255, 226, 150, 260)}[o1];"
            f"{orb(255, 170, 220, 200)}[o2];{orb(170, 245, 255, 320)}[o3];"
            "[bg][o1]overlay=x='128+150*sin(t*0.53)':y='96+100*sin(t*0.71+1)'[v1];"
            "[v1][o2]overlay=x='128+150*sin(t*0.37+2)':y='96+100*cos(t*0.43)'[v2];"
            "[v2][o3]overlay=x='128+150*cos(t*0.29+4)':y='96+100*sin(t*0.61+3)',"
            "format=yuv420p,setsar=12/11[out]")


def encode_video(pictures, path):
    sizes = gop_sizes(pictures)
    starts, n = [], 0
    for s in sizes:
        starts.append(n)
        n += s
    # Key frames exactly where each group must begin; -g is huge and scene
    # detection off so ffmpeg adds no group of its own.
    keys = ",".join("%d.%02d" % divmod(4 * s, 100) for s in starts)
    seconds = pictures / FPS + 1
    run(["ffmpeg", "-nostdin", "-v", "error", "-y",
         "-filter_complex", video_filter(seconds), "-map", "[out]", "-an",
         "-c:v", "mpeg1video", "-threads", "1",
         "-b:v", str(VIDEO_BITRATE), "-minrate", str(VIDEO_BITRATE),
         "-maxrate", str(VIDEO_BITRATE), "-bufsize", str(VBV_BITS),
         "-rc_init_occupancy", "131072",
         "-g", "100000", "-sc_threshold", "1000000000",
         # No B pictures: the last picture decoded is then the last shown,
         # so demuxers that take the duration from the first and last time
         # stamps in the file come out one picture short, not two.
         "-bf", "0", "-flags", "+cgop", "-force_key_frames", keys,
         "-frames:v", str(pictures), "-f", "mpeg1video", path])
    return sizes


CHORDS = [[130.81, 164.81, 196.00, 246.94],    # Cmaj7
          [110.00, 164.81, 196.00, 261.63],    # Am7
          [174.61, 220.00, 261.63, 329.63],    # Fmaj7
          [146.83, 196.00, 246.94, 293.66]]    # G6
MELODY = [659.26, 0, 783.99, 0, 880.0, 783.99, 659.26, 0,
          587.33, 0, 523.25, 0, 587.33, 659.26, 0, 0,
          880.0, 0, 1046.5, 0, 880.0, 783.99, 659.26, 0,
          587.33, 0, 659.26, 783.99, 587.33, 0, 0, 0]


def audio_expr(detune):
    # Four-chord pad (4 s each, constant-power cross-fades) and a pentatonic
    # bell melody whose envelope is zero at both ends of each note (no clicks).
    pads = []
    for c, chord in enumerate(CHORDS):
        u = f"mod(t+{16.5 - 4 * c},16)"
        win = (f"if(lt({u},1),sin(PI/2*{u}),if(lt({u},4),1,"
               f"if(lt({u},5),cos(PI/2*({u}-4)),0)))")
        tones = "+".join(f"sin({2 * math.pi * f * detune:.6f}*t)"
                         f"+0.2*sin({4 * math.pi * f * detune:.6f}*t)"
                         for f in chord)
        pads.append(f"{win}*({tones})")
    pitch = "+".join(f"eq(ld(0),{i})*{f}" for i, f in enumerate(MELODY) if f)
    melody = (f"st(0,floor(mod(t,16)*2));st(1,mod(t*2,1));st(2,{pitch});"
              "min(ld(1)*25,1)*pow(1-ld(1),2)"
              "*(sin(2*PI*ld(2)*t)+0.15*sin(6*PI*ld(2)*t))")
    return f"0.135*({'+'.join(pads)})+0.22*({melody})"


def encode_audio(frames, path):
    samples = frames * AUDIO_FRAME_SAMPLES
    seconds = samples / SAMPLE_RATE
    # Right channel slightly detuned: gentle stereo width, no mono beating.
    exprs = audio_expr(1.0) + "|" + audio_expr(1.0023)
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
         "-i", f"aevalsrc=exprs='{exprs}':s={SAMPLE_RATE}:d={seconds + 1}",
         "-af", f"atrim=end_sample={samples},volume=1.6dB,"
                "alimiter=limit=0.8:attack=5:release=60:level=disabled,"
                f"afade=t=in:d=0.03,afade=t=out:st={seconds - 0.06:.4f}:d=0.06",
         "-c:a", "mp2", "-b:a", str(AUDIO_BITRATE), "-ar", str(SAMPLE_RATE),
         "-ac", "2", "-f", "mp2", path])


def make_movie(out, pictures, log):
    tmp = tempfile.mkdtemp(prefix="moviesaver-")
    try:
        m1v = os.path.join(tmp, "video.m1v")
        mp2 = os.path.join(tmp, "audio.mp2")
        log("encoding video ...")
        groups = encode_video(pictures, m1v)
        with open(m1v, "rb") as f:
            video_es = f.read()
        check_video_format(video_es)
        frames = audio_frames_for(pictures)
        while True:
            if frames < 1:
                raise MuxError("too few pictures for a sound track")
            log(f"encoding audio ({frames} frames) ...")
            encode_audio(frames, mp2)
            with open(mp2, "rb") as f:
                audio_es = f.read()
            if len(parse_audio(audio_es)) != frames:
                raise MuxError("audio: encoder produced an unexpected frame count")
            audio_packets = choose_audio(pictures, len(audio_es))
            if audio_packets:
                break
            frames -= 1
        data = build(pictures, groups, video_es, audio_es, audio_packets, log)
        with open(out + ".part", "wb") as f:
            f.write(data)
        os.replace(out + ".part", out)
        log(f"wrote {out}: {len(data)} bytes, {len(data) // BLOCK} blocks")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def make_damaged(out):
    """A valid-looking first pack header followed by junk: must fail to open."""
    data = bytearray(pack_header(0))
    x = 0x2545F491
    while len(data) < 9 * BLOCK:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        data.append(((x >> 16) & 0xFF) | 0x01)   # never 0: no start codes
    with open(out, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("output")
    ap.add_argument("--pictures", type=int, default=FULL_PICTURES,
                    help="number of pictures (25 per second, default %(default)s)")
    ap.add_argument("--damaged", action="store_true",
                    help="write a small unplayable file instead")
    args = ap.parse_args()
    if args.damaged:
        make_damaged(args.output)
        return 0
    if args.pictures < 15:
        ap.error("--pictures must be at least 15")
    try:
        make_movie(args.output, args.pictures, lambda s: print(s, flush=True))
    except MuxError as e:
        print(f"make_movie: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
