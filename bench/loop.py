#!/usr/bin/python3
"""The loop's seam: moviesaver against mpv, gst-play-1.0 and ffplay playing the same 3-second clip on a
loop, on a quiet machine and under two busy loops. The clip is a steady 441 Hz tone (a whole number of
periods, so the source loops by itself) under a picture with a frame counter and a band a shade lighter
every frame; moviesaver plays it made into a saver by the maker, the peers play the source file with their
own loop option. The maker's Windows programs (64- and 32-bit) play it too under Wine, where the restart
is MCI's, as Wine has it. On a private Xvfb with a private PulseAudio null sink recorded, each run gives:

- the picture: how long the last picture of a pass stays (one frame period, 40 ms, when the loop adds
  nothing), timed by bench/xwatch.c as in bench.py's loop figures;
- the sound: the longest stretch below half the steady level, and the largest jump between samples
  against the tone's own steepest step (a click shows as a larger one).

Writes loop.json and loop.md into bench/results/.

    bench/run.sh --loop [--seconds 10] [--players moviesaver,mpv]
"""
import argparse
import array
import os
import statistics
import subprocess
import sys
import threading

import bench
import wine

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

SECONDS = 3
FPS = 25
FRAME_S = 1 / FPS
TONE_HZ = 441
RATE = 44100              # what the null sink's monitor is recorded at
QUARTER = RATE // TONE_HZ // 4  # a quarter of the tone's period, in samples
SOUND_GOAL_S = 0.005
# A step between samples this many times the tone's own steepest is a click; below it, the recording's
# resampling alone.
CLICK = 1.5
CONDITIONS = ("quiet", "two busy loops")
# What the maker is asked for each of moviesaver's programs ("--for"), and what it names it.
MADE = {"moviesaver": ("linux", "loopclip"), "moviesaver-wine64": ("windows64", "loopclip-64.exe"),
        "moviesaver-wine32": ("windows", "loopclip.exe")}
# The Windows programs run under Wine, each in a prefix of its own; MCI's restart is Wine's.
WINE_PLAYERS = {"moviesaver-wine64": wine.WinePrefix, "moviesaver-wine32": wine.Wine32Prefix}
PLAYERS = ("moviesaver", "moviesaver-wine64", "moviesaver-wine32") + bench.PEERS
LABELS = {"moviesaver-wine64": "moviesaver, 64-bit Windows program under Wine",
          "moviesaver-wine32": "moviesaver, 32-bit Windows program under Wine"}

# A band across the middle of the picture, a shade lighter every frame, so that the strip bench.py
# watches differs in every one of the 75 pictures, whatever the player's scale.
PICTURE = (f"testsrc=d={SECONDS}:r={FPS}:s=352x288,format=yuv444p,"
           "geq=lum='if(between(Y,H/2-24,H/2+24),60+2*N,lum(X,Y))':cb='if(between(Y,H/2-24,H/2+24),128,cb(X,Y))'"
           ":cr='if(between(Y,H/2-24,H/2+24),128,cr(X,Y))'")
SOUND = f"aevalsrc='0.5*sin(2*PI*{TONE_HZ}*t)':s={RATE}:d={SECONDS}"


def make_clip(folder, build, players):
    """The source (lossless picture and sound, for the peers) and the programs the maker makes of it:
    {player: its program}."""
    source = os.path.join(folder, "loop-clip.mkv")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", PICTURE, "-f", "lavfi", "-i",
                    SOUND, "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p",
                    "-c:a", "flac", source], check=True, timeout=300)
    out = os.path.join(folder, "saver")
    made = {p: os.path.join(out, MADE[p][1]) for p in players if p in MADE}
    subprocess.run([sys.executable, os.path.join(REPO, "maker", "make_saver.py"), "-o", out, "--name", "loopclip",
                    "--for", ",".join(MADE[p][0] for p in made), source], check=True, timeout=600,
                   stdin=subprocess.DEVNULL, env=dict(os.environ, MOVIESAVER_PROGRAMS=build))
    return source, made


def wine_prefixes(players):
    """A Wine prefix of its own for each Windows program asked for that can run here: {player: prefix},
    and {player: why it cannot}."""
    prefixes, left_out = {}, {}
    try:
        for player, kind in WINE_PLAYERS.items():
            if player not in players:
                continue
            why = wine.missing_for_windows_tests("wine", *(["wine32"] if kind is wine.Wine32Prefix else []))
            if why:
                left_out[player] = why
            else:
                prefixes[player] = kind()
    except BaseException:
        for prefix in prefixes.values():
            prefix.close()
        raise
    return prefixes, left_out


def start_busy(count):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=True) for _ in range(count)]


def stop_busy(procs):
    for p in procs:
        p.kill()
        p.wait()


def sound_figures(pcm):
    """The recording's left channel from its first steady sound to shortly before its end."""
    samples = array.array("h", pcm)[0::2]
    if len(samples) < RATE:
        return {"sound_error": "almost nothing recorded"}
    # The tone's level at each sample, with no window to smear a short gap: for a sine, the squares of
    # two samples a quarter period apart add up to its amplitude's square.
    levels = [(samples[i] * samples[i] + samples[i + QUARTER] * samples[i + QUARTER]) ** 0.5
              for i in range(0, len(samples) - QUARTER)]
    loud = sorted(levels)[int(len(levels) * 0.9)]
    if loud < 0.02 * 32768:
        return {"sound_error": "no sound reached the sound server"}
    first = next(i for i, v in enumerate(levels) if v > loud / 2)
    # From half a second after the sound began (a player's start-up leaves out) to 0.2 s before the end.
    lo, hi = first + int(0.5 * RATE), len(levels) - int(0.2 * RATE)
    # The tone's level where it sounds: a player silent for most of a pass must not make silence the
    # steady level.
    steady = statistics.median(v for v in levels[lo:hi] if v > loud / 2)
    longest = run = 0
    for v in levels[lo:hi]:
        run = run + 1 if v < steady / 2 else 0
        longest = max(longest, run)
    a, b = lo, hi
    steps = [abs(samples[i + 1] - samples[i]) for i in range(a, b)]
    # The tone's own steepest step: the median of the steepest in each 10 ms where the tone sounds.
    window = RATE // 100
    own = statistics.median([max(steps[i:i + window]) for i in range(0, len(steps) - window, window)
                             if min(levels[a + i:a + i + window]) > steady / 2] or [0])
    jump = max(steps)
    return {"steady_level": steady / 32768, "longest_below_half_s": longest / RATE,
            "largest_jump": jump / 32768, "tone_step": own / 32768, "jump_ratio": jump / own if own else None,
            "largest_jump_at_s": (a + steps.index(jump)) / RATE, "sound_seconds": (b - a) / RATE}


def picture_number(mean):
    """The clip's picture number from the strip's mean brightness (the band's luma is 60 + 2 N), or -1 for
    black. Picture 0 may read a shade darker than its luma (49 rather than 51), still picture 0."""
    return max(0, round((mean * 219 / 255 + 16 - 60) / 2)) if mean > bench.BLACK_MEAN else -1


def seams(events):
    """Each loop point from the picture numbers: how long the last picture of a pass stays, how long a
    black picture stays after it, how long the first of the next pass, and how many of the next pass's
    first pictures never showed. A change whose number is not next to the one before or after it is a
    look while the player was still drawing, not counted."""
    last = FPS * SECONDS - 1
    shown = [(t, picture_number(m)) for t, _, m in events]
    shown = [(t, n) for i, (t, n) in enumerate(shown)
             if 0 < i < len(shown) - 1 and (abs(n - shown[i - 1][1]) <= 1 or abs(shown[i + 1][1] - n) <= 1
                                            or n < 3 or n > last - 3)]
    found = []
    for i in range(1, len(shown) - 2):
        (t0, n0), (t1, n1) = shown[i - 1], shown[i]
        if n0 < 0 or not (n1 < n0 - last // 2):
            continue
        black = 0.0
        j = i
        while j < len(shown) - 2 and shown[j][1] < 0:
            j += 1
        black = shown[j][0] - t1
        found.append({"at": t1, "last": n0, "first": shown[j][1], "last_stays_s": t1 - t0, "black_s": black,
                      "first_stays_s": shown[j + 1][0] - shown[j][0]})
    return found


def record(pulse, seconds, out):
    out["pcm"] = pulse.record(seconds)


def loop_run(ctx, name, seconds):
    bench.settle(ctx)
    result = {"player": name}
    recorded = {}
    watcher = bench.Watcher(ctx.x, "watch", seconds, [bench.STRIP])
    recorder = threading.Thread(target=record, args=(ctx.pulse, seconds, recorded))
    recorder.start()
    run = bench.Run(name, ctx, clip=True)
    try:
        lines = watcher.finish()
        result["poll"] = watcher.poll_stats()
        events = [(float(f[0]), f[1], float(f[2])) for f in lines if len(f) == 3 and f[0][0].isdigit()]
        result["events"] = [[round(t - run.t0, 6), h, m] for t, h, m in events]
        result.update(bench.analyse_loop(result["events"]))
        result["seams"] = seams(result["events"])
        recorder.join()
        result.update(sound_figures(recorded.get("pcm", b"")))
        if run.proc.poll() is not None:
            result["error"] = f"ended by itself with {run.proc.returncode}"
        return result
    finally:
        recorder.join()
        watcher.stop()
        run.close()


def measure(args):
    prefixes = {}
    busy = []
    data = {"settings": {"seconds": args.seconds, "players": args.players, "frame_s": FRAME_S, "tone_hz": TONE_HZ,
                         "clip_s": SECONDS},
            "machine": bench.machine(), "runs": []}
    with bench.Context("moviesaver-loop-") as ctx:
        try:
            prefixes, data["left_out"] = wine_prefixes(args.players)
            players = [p for p in args.players if p not in data["left_out"]]
            for name, why in data["left_out"].items():
                print(f"{name} left out: {why}", flush=True)
            ctx.clip, made = make_clip(ctx.tmp, args.build, players)
            ctx.clip_exe = made.get("moviesaver")
            ctx.wine = {name: (prefix, made[name]) for name, prefix in prefixes.items()}
            bench.Watcher.build(ctx.tmp)
            data["machine"]["gst_blacklisted"] = bench.fresh_registry(ctx)
            data["machine"]["wine"] = subprocess.run([wine.WINE, "--version"], capture_output=True, text=True,
                                                     timeout=60).stdout.strip() if prefixes else None
            ctx.x = bench.XServer()
            ctx.pulse = bench.PulseServer()
            for condition in CONDITIONS:
                if condition != "quiet":
                    busy = start_busy(2)
                for name in players:
                    result = loop_run(ctx, name, args.seconds)
                    result["condition"] = condition
                    data["runs"].append(result)
                    gaps = ", ".join(f"{d['last']}>{d['first']} {d['last_stays_s'] * 1000:.0f}/"
                                     f"{d['first_stays_s'] * 1000:.0f}"
                                     for d in result.get("seams", []))
                    print(f"{condition:14} {name:13} picture [{gaps}] ms  sound below half "
                          f"{bench.fmt(result.get('longest_below_half_s'), 1000, 1)} ms, jump "
                          f"{bench.fmt(result.get('jump_ratio'), 1, 2)} x the tone's "
                          f"{result.get('error') or result.get('loop_error') or result.get('sound_error') or ''}",
                          flush=True)
                data["machine"][f"load_{condition}"] = os.getloadavg()
                stop_busy(busy)
                busy = []
        finally:
            stop_busy(busy)
            for prefix in prefixes.values():
                prefix.close()
    return data


def report(data):
    s = data["settings"]
    frame_ms = s["frame_s"] * 1000
    lines = ["# The loop's seam", "",
             f"{data['machine'].get('cpu', '')}; Xvfb 1920 x 1080, a private PulseAudio null sink recorded. "
             f"A {s['clip_s']} s clip ({FPS} pictures a second, a frame counter and a band a shade lighter every "
             "picture; "
             f"a steady {s['tone_hz']} Hz tone, a whole number of periods) played on a loop for {s['seconds']:g} s "
             "a run, one run a player and condition. moviesaver plays it made into a saver by the maker "
             "(`maker/make_saver.py`, for a 16:9 screen); the peers play the maker's source file (H.264 lossless, "
             "FLAC) with their "
             "own loop option: `mpv --loop-file=inf`, `ffplay -loop 0`, gst-play-1.0 a playlist of the same "
             "file (it has no loop option). The maker's Windows programs (`loopclip-64.exe`, `loopclip.exe`) "
             f"play it under Wine ({data['machine'].get('wine') or 'not run'}, a private prefix each, the host's "
             "GStreamer decoding for it, Direct3D drawing through GDI), where the restart is MCI's as Wine "
             "has it: Windows' own MCI is not measured here. The machine is shared with other work: load "
             f"average {data['machine']['load_before'][0]:.1f} when the run began, and at each condition's end "
             "below.", "",
             f"- **Last picture stays**: from the last picture of a pass to the first of the next, per loop point "
             f"({frame_ms:.0f} ms, one frame period, when the loop adds nothing); the watcher looks about every "
             "millisecond.",
             "- **Black after it**: how long a black picture stays between the passes.",
             "- **First picture stays**: how long the first picture of the next pass stays (a player that"
             " cuts the last picture short may hold the first one instead). **Pictures skipped**: the pass's"
             " last and the next pass's first pictures that never showed, summed over the loop points. The"
             " picture's number is read from the brightness of a band across it; a look while the player was"
             " still drawing is left out.",
             "- **Sound below half**: the longest stretch in which the tone's level (its envelope from two samples "
             "a quarter period apart, so a gap is not smeared by a window) is below half its steady level.",
             "- **Largest jump**: the largest step between two samples, against the tone's own steepest step "
             "(about 1 when nothing clicks; the recording is resampled).", ""]
    for name, why in data.get("left_out", {}).items():
        lines += [f"{LABELS.get(name, name)} was left out: {why}.", ""]
    lines += [
             f"Goal: the sound's seam below {SOUND_GOAL_S * 1000:.0f} ms and the picture's within one frame "
             f"period (the last and the first picture up no longer than {frame_ms:.0f} ms, 10 % allowed for the "
             "watcher's looks and the server's scheduling, no picture skipped or black), and no click (a jump at most "
             f"{CLICK:g} times the tone's own step).", ""]
    for condition in CONDITIONS:
        load = data["machine"].get(f"load_{condition}")
        lines += [f"## {condition.capitalize()}" + (f" (load average {load[0]:.1f} at its end)" if load else ""),
                  "", "| Player | loop points | last picture stays, median ms | longest, ms | "
                  "black after it, longest ms | first picture stays, longest ms | "
                  "pictures skipped | sound below half, longest ms | largest jump / tone's step | goal |",
                  "|---|---|---|---|---|---|---|---|---|---|"]
        for r in (r for r in data["runs"] if r["condition"] == condition):
            r["seams"] = seams(r["events"])
            blacks = [d["black_s"] for d in r["seams"]]
            gaps = [d["last_stays_s"] for d in r.get("seams", [])]
            firsts = [d["first_stays_s"] for d in r.get("seams", [])]
            skipped = sum(d["first"] + FPS * SECONDS - 1 - d["last"] for d in r["seams"])
            trouble = r.get("error") or r.get("loop_error") or r.get("sound_error")
            below, ratio = r.get("longest_below_half_s"), r.get("jump_ratio")
            met = (not trouble and gaps and max(gaps + firsts) <= s["frame_s"] * 1.1 and not skipped
                   and not any(blacks)
                   and below is not None
                   and below < SOUND_GOAL_S and ratio is not None and ratio <= CLICK)
            lines.append(f"| {LABELS.get(r['player'], r['player'])} | {len(gaps)}"
                         f" | {bench.fmt(statistics.median(gaps) if gaps else None, 1000)}"
                         f" | {bench.fmt(max(gaps) if gaps else None, 1000)}"
                         f" | {bench.fmt(max(blacks) if blacks else None, 1000)}"
                         f" | {bench.fmt(max(firsts) if firsts else None, 1000)}"
                         f" | {skipped} | {bench.fmt(below, 1000, 1)} |"
                         f" {bench.fmt(ratio, 1, 2)} | {'met' if met else 'not met'}"
                         f"{' (' + trouble + ')' if trouble else ''} |")
        lines.append("")
    lines += ["## Each loop point", "", "Last picture → first picture of the next pass (picture numbers, 0 to "
              f"{FPS * SECONDS - 1}), with how long the last and the first stayed, in ms.", ""]
    for r in data["runs"]:
        points = ", ".join(f"{d['last']} → {d['first']} ({d['last_stays_s'] * 1000:.0f} / "
                           f"{d['first_stays_s'] * 1000:.0f})" for d in r["seams"])
        lines.append(f"- {r['condition']}, {LABELS.get(r['player'], r['player'])}: {points or 'none seen'}")
    lines.append("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0, help="seconds of each run (three restarts in 10)")
    parser.add_argument("--players", type=lambda v: tuple(v.split(",")), default=PLAYERS)
    parser.add_argument("--build", default=os.environ.get("MOVIESAVER_BUILD", os.path.join(REPO, "build")))
    parser.add_argument("--out", default=os.path.join(HERE, "results"))
    parser.add_argument("--report-only", action="store_true", help="rewrite the report from loop.json")
    args = parser.parse_args()
    if not args.report_only:
        bench.require(bench.PEERS + ("Xvfb", "pulseaudio", "parec", "ffmpeg"))
    bench.write_results(args, "loop", measure, report)


if __name__ == "__main__":
    main()
