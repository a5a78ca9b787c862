#!/usr/bin/python3
"""The first pass's sound against its picture: moviesaver against mpv, gst-play-1.0 and ffplay playing a
3-second movie that flashes white as its sound clicks (at 1 s and 2 s), on a private Xvfb and a private
PulseAudio null sink, each run on a sound server of its own: one whose sink already runs (recorded
before the player starts) and a fresh one, whose null sink has only just started and, like a desktop's
suspended sink, is slow to play a first stream. The flashes are timed on the screen, the clicks at the
null sink, on one clock (tests/e2e/sync_watch.py); the figure is the click's time less the flash's, for
the first pass's two (later when positive). moviesaver plays the movie made into a program, the peers
the same file.

Writes sound-in-step.json and sound-in-step.md into bench/results/.

    bench/run.sh --sound-in-step [--rounds 3] [--players moviesaver,mpv]
"""
import argparse
import os
import statistics
import subprocess
import sys

import bench
from harness import wait_for
from sync_watch import FLASHES, FlashWatch, TimedRecording, make_flash_movie, offsets

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
GOAL_MS = 40
SINKS = ("running", "just started")


def one_run(ctx, name, sink):
    """The first pass's offsets of one start of one player on a sound server of its own."""
    bench.settle(ctx)
    ctx.pulse = bench.PulseServer()
    recording = TimedRecording(ctx.pulse)
    watch = run = None
    try:
        if sink == "running":
            wait_for(lambda: recording.pieces, 20, "the null sink to play")
        watch = FlashWatch(ctx.x.name, ctx.x.width, ctx.x.height)
        run = bench.Run(name, ctx, clip=True)
        try:
            wait_for(lambda: len(watch.flashes) >= len(FLASHES), 30, "the flashes")
            wait_for(lambda: len(recording.clicks()) >= len(FLASHES), 30, "the clicks")
        except AssertionError as e:
            return {"error": str(e)}
        return {"offsets_ms": offsets(watch.flashes, recording.clicks())}
    finally:
        if run:
            run.close()
        if watch:
            watch.close()
        recording.close()
        ctx.pulse.close()
        ctx.pulse = None


def measure(args):
    data = {"settings": {"rounds": args.rounds, "players": args.players, "flashes_s": FLASHES},
            "machine": bench.machine(), "runs": []}
    with bench.Context("moviesaver-in-step-") as ctx:
        ctx.clip = os.path.join(ctx.tmp, "flash.mpg")
        make_flash_movie(ctx.clip)
        ctx.clip_exe = os.path.join(ctx.tmp, "moviesaver-flash")
        subprocess.run([sys.executable, os.path.join(REPO, "maker", "fill_program.py"),
                        os.path.join(args.build, "moviesaver-template"), ctx.clip, ctx.clip_exe], check=True,
                       capture_output=True, timeout=60)
        data["machine"]["gst_blacklisted"] = bench.fresh_registry(ctx)
        ctx.x = bench.XServer()
        for r in range(args.rounds):
            for sink in SINKS:
                for name in args.players:
                    result = one_run(ctx, name, sink)
                    result.update(player=name, sink=sink, round=r)
                    data["runs"].append(result)
                    print(f"round {r + 1} {sink:13} {name:13} "
                          f"{result.get('offsets_ms') or result.get('error')}", flush=True)
    return data


def report(data):
    s = data["settings"]
    lines = ["# The first pass's sound against its picture", "",
             f"{data['machine'].get('cpu', '')}; Xvfb 1920 x 1080, each run on a PulseAudio server of its own. "
             f"A 3 s movie that flashes white as its sound clicks, at {', '.join(f'{t:g}' for t in s['flashes_s'])}"
             " s; the click's time at the null sink less the flash's on the screen, for the first pass's flashes"
             f" (ms, later when positive), over {s['rounds']} rounds. **Running**: the sink already plays (it is"
             " recorded before the player starts). **Just started**: a fresh server, whose null sink is slow"
             " to play its first stream, as a desktop's suspended sink is.", "",
             f"Goal: within {GOAL_MS} ms on either sink.", "",
             "| Player | sink | median, ms | furthest, ms | runs | goal |", "|---|---|---|---|---|---|"]
    for sink in SINKS:
        for name in s["players"]:
            runs = [r for r in data["runs"] if r["player"] == name and r["sink"] == sink]
            values = [v for r in runs for v in r.get("offsets_ms", [])]
            failed = sum(1 for r in runs if "error" in r)
            if not values:
                lines.append(f"| {name} | {sink} | – | – | {len(runs)} ({failed} without a figure) | not met |")
                continue
            furthest = max(values, key=abs)
            met = not failed and abs(furthest) <= GOAL_MS
            lines.append(f"| {name} | {sink} | {statistics.median(values):.0f} | {furthest} | {len(runs)}"
                         f"{f' ({failed} without a figure)' if failed else ''} | {'met' if met else 'not met'} |")
    lines.append("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--players", type=lambda v: tuple(v.split(",")), default=bench.PLAYERS)
    parser.add_argument("--build", default=os.environ.get("MOVIESAVER_BUILD", os.path.join(REPO, "build")))
    parser.add_argument("--out", default=os.path.join(HERE, "results"))
    parser.add_argument("--report-only", action="store_true", help="rewrite the report from sound-in-step.json")
    args = parser.parse_args()
    if not args.report_only:
        bench.require(tuple(p for p in args.players if p != "moviesaver") + ("Xvfb", "pulseaudio", "parec", "ffmpeg"))
    bench.write_results(args, "sound-in-step", measure, report)


if __name__ == "__main__":
    main()
