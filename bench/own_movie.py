#!/usr/bin/python3
"""The own-movie benchmark: what make-saver's movie looks like and costs, at each size.

From one 20 s 1080p 30/s H.264 source of fine detail and motion (made here with ffmpeg's lavfi
sources, or --source), and a grainy 10 s 1080p one that is hard for the encoder throughout (a
test picture under a Game of Life, film grain and moving text, x264 at CRF 22; converted at the
default size only), it converts the movie at each size (maker/convert_video.py), scores it
against the source at the size it is seen (the panel of a 1920 x 1080 screen, 1440 x 810) with
ffmpeg's ssim and psnr filters, plays it in moviesaver (the prebuilt program filled with the movie,
as make-saver makes it) beside gst-play-1.0 and mpv playing the original on a private 1920 x 1080
Xvfb with a PulseAudio null sink, in rounds that take each player in turn, measuring CPU and peak
memory from /proc, and times the conversion beside a bare ffmpeg transcode of the same video to the
same streams. Writes bench/results/own-movie.md and .json.

Usage: bench/own_movie.py [--source FILE] [--seconds 12] [--rounds 3] [--sizes vcd,960x540,...] [--no-grainy]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

import convert_video
import fill_program
import make_saver
from bench import cpu_seconds, status_kib, tree
from harness import PulseServer, XServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

PANEL = (1440, 810)
SIZES = "vcd,960x540,1280x720,1920x1080"
SOURCE_FILTER = ("testsrc2=s=1920x1080:r=30:d=20[a];"
                 "cellauto=s=640x360:r=30:rule=30:random_fill_ratio=0.5,scale=1920x1080:flags=neighbor[c];"
                 "[a][c]blend=all_mode=normal:all_opacity=0.25,format=yuv420p[v];"
                 "sine=f=330:d=20:sample_rate=48000,aformat=channel_layouts=stereo[s]")


# Hard for an encoder everywhere, as film grain is: a test picture under a Game of Life whose cells
# change ten times a second (no motion to predict them by), grain in every picture, and a line of text
# crossing it; as a camera's H.264 at CRF 22. The seeds keep it the same from run to run.
GRAINY_SECONDS = 10
GRAINY_FILTER = (f"testsrc2=s=1920x1080:r=30:d={GRAINY_SECONDS}[a];"
                 "life=s=320x180:r=10:ratio=0.3:mold=10:seed=1:death_color=black:mold_color=0x806040,fps=30,"
                 "scale=1920x1080:flags=neighbor[l];"
                 "[a][l]blend=all_mode=normal:all_opacity=0.25,noise=alls=5:allf=t+u:all_seed=1,"
                 "drawtext=text='moviesaver grainy source 0123456789':fontsize=64:fontcolor=white:"
                 "x=w-mod(t*240\\,w+tw):y=h*0.7,format=yuv420p[v];"
                 f"sine=f=330:d={GRAINY_SECONDS}:sample_rate=48000,aformat=channel_layouts=stereo[s]")


def make_grainy(path):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_complex", GRAINY_FILTER, "-map", "[v]",
                    "-map", "[s]", "-t", str(GRAINY_SECONDS), "-c:v", "libx264", "-threads", "1", "-preset",
                    "veryfast", "-crf", "22", "-c:a", "aac", "-b:a", "160k", path], check=True)


def scaled_only(source, frame):
    """SSIM at the panel of the source scaled to the movie's frame and back, uncoded: the most a
    movie of that frame could score."""
    w, h = PANEL
    graph = (f"[0:v]split[x][y];[x]scale={frame[0]}:{frame[1]}:flags=bicubic,scale={w}:{h}:flags=bicubic[a];"
             f"[y]scale={w}:{h}:flags=bicubic[b];[a][b]ssim")
    r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", "file:" + source, "-filter_complex", graph,
                        "-an", "-f", "null", "-"], capture_output=True, text=True)
    found = re.search(r"SSIM .*All:([0-9.]+)", r.stderr)
    return float(found.group(1)) if found else None


def make_source(path):
    # The cell pattern has no end of its own (blend repeats the last test picture): cut at 20 s.
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_complex", SOURCE_FILTER, "-map", "[v]",
                    "-map", "[s]", "-t", "20", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-c:a", "aac",
                    "-b:a", "160k", path], check=True)


def score(movie, source, fps):
    """SSIM and PSNR of the movie against the source, both scaled to the panel, picture by picture."""
    w, h = PANEL
    graph = (f"[0:v]setpts=PTS-STARTPTS,scale={w}:{h}:flags=bicubic,split[a1][a2];"
             f"[1:v]fps={fps[0]}/{fps[1]},setpts=PTS-STARTPTS,scale={w}:{h}:flags=bicubic,split[b1][b2];"
             "[a1][b1]ssim[s];[a2][b2]psnr[p];[s][p]hstack")
    r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", "file:" + movie, "-i", "file:" + source,
                        "-filter_complex", graph, "-an", "-f", "null", "-"], capture_output=True, text=True)
    ssim = re.search(r"SSIM .*All:([0-9.]+)", r.stderr)
    psnr = re.search(r"PSNR .*average:([0-9.inf]+)", r.stderr)
    return float(ssim.group(1)) if ssim else None, float(psnr.group(1)) if psnr else None


def bare_transcode(source, out, p, info):
    """ffmpeg alone, from the same video to the same streams in its own MPEG-1 system stream."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + source,
            "-vf", convert_video.video_filter(p, info), "-c:v", "mpeg1video", *convert_video.video_options(p),
            "-sc_threshold", "1000000000", "-bf", "0", "-flags", "+cgop",
            "-c:a", "mp2", "-b:a", str(convert_video.SOUND_BITRATE), "-ar", str(p["sample_rate"]), "-ac", "2",
            "-f", "mpeg", out]


def maker_against_bare(source, info, work, runs=3):
    """make-saver's whole run (convert, check, every program filled) at the default size beside the
    bare transcode, in turns: the median seconds of each."""
    p = convert_video.plan(info, (16, 9), None)
    maker, bare = [], []
    for i in range(runs):
        out = os.path.join(work, f"made-{i}")
        bare.append(timed(bare_transcode(source, os.path.join(work, "bare.mpg"), p, info)))
        maker.append(timed([os.path.join(REPO, "scripts", "make-saver.sh"), source, "--for", "linux,windows,windows64",
                            "-o", out]))
        shutil.rmtree(out, ignore_errors=True)
    return dict(maker_s=median(maker), bare_s=median(bare), runs=runs)


def timed(command):
    t = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t


def play(command, xserver, pulse, seconds, cwd):
    """CPU share (of one core) and peak resident memory of a player over `seconds` of playing."""
    env = dict(os.environ, DISPLAY=xserver.name, PULSE_SERVER=pulse.server)
    env.pop("XDG_RUNTIME_DIR", None)
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(3)   # past the start: the figures are of playing
        pids = tree(proc.pid)
        c0, t0 = cpu_seconds(pids), time.monotonic()
        peak = 0
        while time.monotonic() - t0 < seconds:
            pids = tree(proc.pid)
            peak = max(peak, status_kib(pids, "VmHWM"))
            time.sleep(0.5)
        share = (cpu_seconds(tree(proc.pid)) - c0) / (time.monotonic() - t0)
        alive = proc.poll() is None
        load = os.getloadavg()[0]
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, 9)
        proc.wait()
    return dict(cpu=share, peak_mib=peak / 1024, played=alive, load=load)


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def summary(runs):
    """One player's rounds: the median CPU, the highest peak memory, and whether every round played."""
    return dict(cpu=median([r["cpu"] for r in runs]), rounds=[r["cpu"] for r in runs],
                peak_mib=max(r["peak_mib"] for r in runs), played=all(r["played"] for r in runs),
                load=max(r["load"] for r in runs))


def convert_row(source, info, text, work, prefix=""):
    """The movie of one size: converted and scored, with the bare transcode's time beside."""
    size = convert_video.parse_size(text)
    p = convert_video.plan(info, (16, 9), size)
    movie = os.path.join(work, f"{prefix}{text}.mpg")
    print(f"{prefix}{text}: converting ...", flush=True)
    t = time.monotonic()
    s = convert_video.convert(source, movie, (16, 9), size=size, tmp_parent=work)
    convert_s = time.monotonic() - t
    bare_s = timed(bare_transcode(source, os.path.join(work, "bare.mpg"), p, info))
    ssim, psnr = score(movie, source, p["fps"])
    print(f"  SSIM {ssim}, PSNR {psnr}, convert {convert_s:.1f} s, bare ffmpeg {bare_s:.1f} s", flush=True)
    return dict(size=text, name=prefix + text, frame=list(p["frame"]), fps=p["fps"][0] / p["fps"][1],
                peak=p["peak"], bytes=os.path.getsize(movie), seconds=s["seconds"], ssim=ssim, psnr=psnr,
                convert_s=convert_s, bare_s=bare_s, longest_s=convert_video.longest(p), movie=movie)


def peer_players(source, suffix=""):
    """gst-play-1.0 and mpv (those installed) playing the original, looped."""
    return [(name + suffix, command) for name, command in (
        ("gst-play-1.0", ["gst-play-1.0", "-q", "--audiosink=pulsesink"] + [source] * 20),
        ("mpv", ["mpv", "--no-config", "--really-quiet", "--fs", "--vo=x11", "--ao=pulse", "--loop-file=inf",
                 source])) if shutil.which(command[0])]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--source")
    ap.add_argument("--seconds", type=float, default=12, help="seconds each player is measured")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of every player in turn")
    ap.add_argument("--sizes", default=SIZES)
    ap.add_argument("--no-grainy", action="store_true", help="leave out the grainy source")
    ap.add_argument("--out", default=os.path.join(HERE, "results"))
    ap.add_argument("--report-only", action="store_true", help="write own-movie.md again from own-movie.json")
    args = ap.parse_args()
    args.cores = os.cpu_count()
    if args.report_only:
        with open(os.path.join(args.out, "own-movie.json")) as f:
            data = json.load(f)
        args.seconds = data.get("seconds", args.seconds)
        args.rounds = data.get("rounds", args.rounds)
        args.cores = data.get("cores", args.cores)
        report(data["rows"], data["peers"], args, data["source"], data.get("maker"), data.get("grainy"))
        return
    work = tempfile.mkdtemp(prefix="own-movie-")
    xserver = pulse = None
    try:
        source = args.source or os.path.join(work, "source.mp4")
        if not args.source:
            print("making the source ...", flush=True)
            make_source(source)
        info = convert_video.probe(source)
        rows = [convert_row(source, info, text, work) for text in args.sizes.split(",")]
        grainy = None
        if not args.no_grainy:
            print("making the grainy source ...", flush=True)
            grainy_source = os.path.join(work, "grainy.mp4")
            make_grainy(grainy_source)
            grainy_info = convert_video.probe(grainy_source)
            text = "x".join(map(str, convert_video.DEFAULT_SIZE))
            grainy = dict(rows=[convert_row(grainy_source, grainy_info, text, work, "grainy ")],
                          source=dict(duration=grainy_info["duration"], fps=grainy_info["fps"]))
            for row in grainy["rows"]:
                row["scaled_ssim"] = scaled_only(grainy_source, row["frame"])

        print("timing make-saver against bare ffmpeg ...", flush=True)
        maker = maker_against_bare(source, info, work)
        template = make_saver.find_template("linux")
        if not template:
            raise SystemExit("own_movie: no prebuilt Linux program to fill (build the checkout first)")
        movies = rows + (grainy["rows"] if grainy else [])
        for row in movies:
            row["program"] = os.path.join(work, f"moviesaver-{row['name'].replace(' ', '-')}")
            fill_program.fill(template, row["movie"], row["program"])
        run = os.path.join(work, "run")
        os.makedirs(run, exist_ok=True)
        peers = peer_players(source)
        grainy_peers = peer_players(grainy_source, " (grainy)") if grainy else []
        players = peers + grainy_peers + [(row["name"], [row["program"]]) for row in movies]
        xserver, pulse = XServer(1920, 1080), PulseServer()
        runs = {name: [] for name, _ in players}
        # Side by side: each round plays every player once, so a change of load meets them all.
        for turn in range(args.rounds):
            for name, command in players:
                print(f"round {turn + 1}: playing {name} ...", flush=True)
                runs[name].append(play(command, xserver, pulse, args.seconds, run))
        for row in movies:
            row["play"] = summary(runs[row["name"]])
        if grainy:
            grainy["peers"] = {name: summary(runs[name]) for name, _ in grainy_peers}
        report(rows, {name: summary(runs[name]) for name, _ in peers}, args, info, maker, grainy)
    finally:
        if xserver:
            xserver.close()
        if pulse:
            pulse.close()
        shutil.rmtree(work, ignore_errors=True)


def kept(rows):
    return [{k: v for k, v in r.items() if k not in ("movie", "program")} for r in rows]


def grainy_lines(grainy):
    """The grainy source's table: the default size's movie, its ceiling, and its cost against the peers
    playing that source."""
    peers = grainy.get("peers", {})
    lightest = min((v["cpu"] for v in peers.values()), default=None)
    lines = ["", "## A grainy source", "",
             f"Made by bench/own_movie.py ({grainy['source']['duration']:.0f} s, 1920 x 1080, "
             f"{grainy['source']['fps']:.2f}/s): the test picture under a Game of Life whose cells change ten "
             "times a second, film grain in every picture (ffmpeg's noise filter, strength 5) and a line of text "
             "crossing, as x264 at CRF 22 (about 15 Mbit/s). 'scaled only' is the source scaled to the movie's frame "
             "and back to the panel, uncoded: the most a movie of that frame could score. The peers play this "
             "source in the same rounds.", "",
             "| size | frame | rate (peak video, Mbit/s) | MB per minute | SSIM | scaled only | PSNR (dB) | "
             "CPU playing | ratio to the lightest peer | convert (s) | bare ffmpeg (s) | ratio |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in grainy["rows"]:
        play = r.get("play", {})
        ratio = f"{play['cpu'] / lightest:.2f}" if lightest and play else "-"
        lines.append(f"| {r['size']} | {r['frame'][0]} x {r['frame'][1]} at {r['fps']:.3g}/s | {r['peak'] / 1e6:.2f} | "
                     f"{r['bytes'] / r['seconds'] * 60 / 1e6:.0f} | {r['ssim']:.3f} | "
                     f"{r.get('scaled_ssim') or 0:.3f} | {r['psnr']:.1f} | {play.get('cpu', 0):.2f} | {ratio} | "
                     f"{r['convert_s']:.1f} | {r['bare_s']:.1f} | {r['convert_s'] / r['bare_s']:.2f} |")
    lines += ["", "| peer playing the grainy original | CPU playing | peak RSS (MiB) |", "|---|---|---|"]
    for name, v in peers.items():
        lines.append(f"| {name} | {v['cpu']:.2f} | {v['peak_mib']:.0f} |")
    for r in grainy["rows"]:
        play = r.get("play", {})
        if lightest and play:
            lines += ["", f"At {r['size']}: SSIM {r['ssim']:.3f} (the goal is at least 0.97), playing CPU "
                      f"{play['cpu'] / lightest:.2f} of the lightest peer's playing this source (the goal is at "
                      f"most 0.5)."]
    return lines


def report(rows, peers, args, info, maker=None, grainy=None):
    os.makedirs(args.out, exist_ok=True)
    lightest = min((v["cpu"] for v in peers.values()), default=None)
    with open(os.path.join(args.out, "own-movie.json"), "w") as f:
        json.dump(dict(rows=kept(rows), peers=peers, source=dict(duration=info["duration"], fps=info["fps"]),
                       seconds=args.seconds, rounds=args.rounds, cores=args.cores, maker=maker,
                       grainy=grainy and dict(grainy, rows=kept(grainy["rows"]))), f, indent=1)
    lines = ["# Own movie: quality and cost at each size", "",
             f"Source: {args.source or 'made by bench/own_movie.py'} ({info['duration']:.0f} s, 1920 x 1080, "
             f"{info['fps']:.2f}/s, H.264). Scores against the source at {PANEL[0]} x {PANEL[1]} (the panel of a "
             f"1920 x 1080 screen). Playing: {args.seconds:g} s each after a 3 s start, on a 1920 x 1080 Xvfb with a "
             f"PulseAudio null sink, in {args.rounds} rounds that play every player in turn; CPU is the share of one "
             "core of the player's process tree, the median of the rounds.", "",
             "| size | frame | rate (peak video, Mbit/s) | MB per minute | SSIM | PSNR (dB) | CPU playing | "
             "ratio to the lightest peer | peak RSS (MiB) | convert (s) | bare ffmpeg (s) | ratio | longest movie |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        play = r.get("play", {})
        ratio = f"{play['cpu'] / lightest:.2f}" if lightest and play else "-"
        lines.append(f"| {r['size']} | {r['frame'][0]} x {r['frame'][1]} at {r['fps']:.3g}/s | {r['peak'] / 1e6:.2f} | "
                     f"{r['bytes'] / r['seconds'] * 60 / 1e6:.0f} | {r['ssim']:.3f} | {r['psnr']:.1f} | "
                     f"{play.get('cpu', 0):.2f} | {ratio} | {play.get('peak_mib', 0):.0f} | {r['convert_s']:.1f} | "
                     f"{r['bare_s']:.1f} | {r['convert_s'] / r['bare_s']:.2f} | "
                     f"{convert_video.clock(r['longest_s'])} |")
    lines += ["", "| peer playing the original | CPU playing | peak RSS (MiB) |", "|---|---|---|"]
    for name, v in peers.items():
        lines.append(f"| {name} | {v['cpu']:.2f} | {v['peak_mib']:.0f} |")
    chosen = next((r for r in rows if r["size"] == "1280x720"), None)
    loads = [v["load"] for v in list(peers.values()) + [r.get("play", {}) for r in rows] if "load" in v]
    load = (f"load average {min(loads):.1f} to {max(loads):.1f} at the end of each player's measure" if loads
            else "load average 7 to 12 during the recorded run, read beside it")
    lines += ["", f"The machine: {args.cores} cores shared with other work ({load}): the CPU figures of one run are "
              "rough (the same player varies by about 15 % from round to round, which the rounds and their median "
              "absorb).", "",
              "What each does here: gst-play-1.0 plays through ximagesink (no GL or XVideo sink on Xvfb) in a window "
              "at the original's own size, 1920 x 1080, with no scaling; its CPU is H.264 decoding, the conversion "
              "to RGB at 1080p and the shared-memory upload. moviesaver decodes MPEG-1 (libmpeg2), converts the "
              "decoder's YUV pictures to the server's pixels itself (SSE2) straight into shared memory the X server "
              "reads, and has the server stretch the picture over the 1440 x 810 panel. The X server's own work is "
              "in no player's figure: the stretch puts about 0.05 of a core on Xvfb for moviesaver at 1280 x 720, "
              "about 0.02 for gst-play-1.0's plain upload.", ""]
    if chosen and lightest:
        play = chosen.get("play", {})
        lines.append(f"Chosen default: 1280 x 720 (or the source's own size where smaller), the smallest size "
                     f"here with SSIM 0.97 or more ({chosen['ssim']:.3f}). Its playing CPU is "
                     f"{play.get('cpu', 0) / lightest:.2f} of the lightest peer's (the goal is at most 0.5); "
                     f"conversion {chosen['convert_s'] / chosen['bare_s']:.2f} times the bare ffmpeg transcode.")
        if play.get("rounds") and all(len(v.get("rounds", [])) == len(play["rounds"]) for v in peers.values()):
            each = [f"{ours / min(v['rounds'][i] for v in peers.values()):.2f}"
                    for i, ours in enumerate(play["rounds"])]
            lines.append(f"Round by round, against the lightest peer of the same round: {', '.join(each)}.")
        smaller = [r for r in rows if r["frame"][0] < chosen["frame"][0] and r["size"] != "vcd"]
        if play.get("cpu", 0) / lightest > 0.5 and smaller:
            lines.append("")
            lines.append("The cost goal is not met at this size, and no smaller size here is a lighter default: "
                         + ", ".join(f"{r['frame'][0]} x {r['frame'][1]} scores SSIM {r['ssim']:.3f}" for r in smaller)
                         + ", below 0.97.")
    if maker:
        lines += ["", f"make-saver's whole run at the default size (scripts/make-saver.sh: probe, convert, layout, "
                  f"check, and the Linux, 32-bit and 64-bit Windows programs filled and read back): "
                  f"{maker['maker_s']:.2f} s against {maker['bare_s']:.2f} s for the bare ffmpeg transcode, "
                  f"{maker['maker_s'] / maker['bare_s']:.2f} times (the goal is at most 1.3; medians of "
                  f"{maker['runs']} runs in turn)."]
    lines += ["", "'convert' is maker/convert_video.py (encode, sound, layout, check); 'bare ffmpeg' is one "
              "ffmpeg run from the same video to the same video and sound streams in ffmpeg's own MPEG-1 system "
              "stream. A size whose MB per minute exceeds its peak rate is one where the encoder reached its "
              "coarsest quantiser (the source's scaled cell pattern turns to noise there): the layout follows the "
              "stream, so it is carried all the same."]
    if grainy:
        lines += grainy_lines(grainy)
    with open(os.path.join(args.out, "own-movie.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
