#!/usr/bin/python3
"""What a player costs when nobody can see it: moviesaver against mpv and gst-play-1.0, each full screen
on a private 1366 x 768 Xvfb with sound to a private PulseAudio null sink, first seen, then covered
whole by an override-redirect window (as a screen locker maps one), then seen again. Each run gives the
player's CPU and its X server's, seen and covered, read from /proc; the sound streams on the null sink
while covered (open, corked) and its level; and, once the cover is gone, how long until the picture
moves, timed from outside by bench/xwatch.c. Writes unseen.json and unseen.md into bench/results/.

    bench/run.sh --unseen [--rounds 3] [--window 10]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import time

import bench
from harness import MOVIE, cover, rms

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

WIDTH, HEIGHT = 1366, 768
PLAYERS = ("moviesaver", "mpv", "gst-play-1.0")
CPU_GOAL = 0.005
RESUME_GOAL_S = 0.5
# What the sound's level must stay under for the null sink to count as silent (a corked stream sends
# nothing at all), and be over for the sound to count as back.
SILENCE = 0.001
SOUND = 0.01
# Pictures are timed on a strip across the middle, inside every player's picture.
STRIP = (WIDTH // 2 - 256, HEIGHT // 2 - 8, 512, 16)
# How long the change of picture is watched for once the cover is gone.
RESUME_WATCH_S = 3.0
# A look with a mean brightness this far from the cover's white or the screen's black is a movie picture.
BLACK, WHITE = 12.0, 243.0


def sound_streams(ctx):
    """The null sink's streams: one dict each, with whether it is corked."""
    out = subprocess.run(["pactl", f"--server={ctx.pulse.server}", "list", "sink-inputs"],
                         capture_output=True, text=True, timeout=30).stdout
    streams = []
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Sink Input #"):
            streams.append({"corked": None})
        elif streams and line.startswith("Corked:"):
            streams[-1]["corked"] = line.split(":", 1)[1].strip() == "yes"
    return streams


def costs(ctx, run, seconds):
    """The player's CPU (all its processes) and the X server's, in seconds a second, over a window."""
    pids = bench.tree(run.pid)
    t0, player0, server0 = time.monotonic(), bench.cpu_seconds(pids), bench.cpu_seconds([ctx.x.proc.pid])
    # The sound's level over the same window: parec is no child of the player or the server.
    level = rms(ctx.pulse.record(seconds))
    pids = bench.tree(run.pid)
    wall = time.monotonic() - t0
    return {"cpu": (bench.cpu_seconds(pids) - player0) / wall,
            "server_cpu": (bench.cpu_seconds([ctx.x.proc.pid]) - server0) / wall,
            "sound_rms": level, "streams": sound_streams(ctx)}


def moving_after(lines, since):
    """Seconds from `since` to the second distinct movie picture on the strip after it: the first may
    be the paused picture drawn again, the second is the picture moving."""
    seen = []
    for fields in lines:
        if len(fields) != 3 or not fields[0][0].isdigit():
            continue
        t, picture, mean = float(fields[0]), fields[1], float(fields[2])
        if t < since or not BLACK < mean < WHITE:
            continue
        if picture not in seen:
            seen.append(picture)
            if len(seen) == 2:
                return t - since
    return None


def unseen_run(ctx, name, settle_s, window_s, notice_s):
    bench.settle(ctx)
    result = {"player": name}
    watcher = bench.Watcher(ctx.x, "first", 60, bench.regions(WIDTH, HEIGHT))
    run = bench.Run(name, ctx, clip=False)
    window = None
    try:
        first = watcher.read_until("first")
        watcher.finish()
        watcher.stop()
        if not first or first[0] != "first":
            result["error"] = "no picture within 60 s"
            return result
        result["first_frame_s"] = float(first[1]) - run.t0
        time.sleep(settle_s)  # the start's work left out
        result["seen"] = costs(ctx, run, window_s)

        window = cover(ctx.x, 0, 0, WIDTH, HEIGHT)
        time.sleep(notice_s)  # the moment the player takes to notice, left out
        result["covered"] = costs(ctx, run, window_s)

        watcher = bench.Watcher(ctx.x, "watch", RESUME_WATCH_S, [STRIP])
        uncovered_at = time.monotonic()
        window.destroy()
        ctx.x.d.sync()
        window = None
        lines = watcher.finish()
        result["resume_s"] = moving_after(lines, uncovered_at)
        result["sound_back_rms"] = rms(ctx.pulse.record(1.0))
        result["streams_back"] = sound_streams(ctx)
        if run.proc.poll() is not None:
            result["error"] = f"ended by itself with {run.proc.returncode}"
        return result
    finally:
        if window is not None:
            window.destroy()
            ctx.x.d.sync()
        watcher.stop()
        run.close()


def playing_streams(streams):
    return sum(1 for s in streams if not s["corked"])


def measure(args):
    data = {"settings": {"rounds": args.rounds, "window_s": args.window, "settle_s": args.settle,
                         "notice_s": args.notice, "screen": [WIDTH, HEIGHT], "players": args.players},
            "machine": bench.machine(), "runs": []}
    with bench.Context("moviesaver-unseen-") as ctx:
        ctx.movie_exe = os.path.join(ctx.tmp, "movie", "moviesaver")
        os.makedirs(os.path.dirname(ctx.movie_exe))
        shutil.copy2(os.path.join(args.build, "moviesaver"), ctx.movie_exe)
        ctx.movie = os.path.join(ctx.tmp, "movie.mpg")
        shutil.copyfile(MOVIE, ctx.movie)
        bench.Watcher.build(ctx.tmp)
        data["machine"]["gst_blacklisted"] = bench.fresh_registry(ctx)
        ctx.x = bench.XServer(WIDTH, HEIGHT)
        ctx.pulse = bench.PulseServer()
        for r in range(args.rounds):
            order = args.players[r % len(args.players):] + args.players[:r % len(args.players)]
            for name in order:
                result = unseen_run(ctx, name, args.settle, args.window, args.notice)
                result["round"] = r
                data["runs"].append(result)
                seen, covered = result.get("seen", {}), result.get("covered", {})
                print(f"round {r + 1}/{args.rounds} {name:13} seen {bench.fmt(seen.get('cpu'), 1, 4)}"
                      f" covered {bench.fmt(covered.get('cpu'), 1, 4)} s/s"
                      f" (X {bench.fmt(covered.get('server_cpu'), 1, 4)})"
                      f"  streams playing covered {playing_streams(covered.get('streams', []))}"
                      f"  moving {bench.fmt(result.get('resume_s'), 1000)} ms after  {result.get('error', '')}",
                      flush=True)
        data["machine"]["load_after"] = os.getloadavg()
    return data


def median(runs, *keys):
    values = []
    for r in runs:
        v = r
        for k in keys:
            v = v.get(k) if isinstance(v, dict) else None
        if v is not None:
            values.append(v)
    return statistics.median(values) if values else None


def report(data):
    s = data["settings"]
    m = data["machine"]
    lines = ["# When nobody can see it", "",
             f"{m.get('cpu', '')}, {m.get('cores')} cores, shared with other work (load average "
             f"{m['load_before'][0]:.1f} before, {m.get('load_after', [0])[0]:.1f} after); Xvfb {WIDTH} x {HEIGHT}, "
             "a private PulseAudio null sink. Every player plays the shipped movie (352 x 288, 25 pictures a "
             f"second) full screen; {s['rounds']} interleaved rounds, medians. Each run: the first picture, "
             f"{s['settle_s']:g} s left out, {s['window_s']:g} s seen; then a window over the whole screen, "
             f"override-redirect as a screen locker maps one, {s['notice_s']:g} s left out, {s['window_s']:g} s "
             "covered; then the cover destroyed.", "",
             "- **CPU**: the player's processes (user and system time), and the X server's, in CPU seconds a "
             "second, from /proc (counted in hundredths of a second, so a window's figure comes in steps of "
             f"{0.01 / s['window_s']:g}).",
             "- **Streams playing**: the null sink's streams that are not corked, from `pactl list sink-inputs`, "
             "at the end of the covered window (open / corked given too); **level** what reached the null sink "
             "while covered, as RMS (0 to 1).",
             "- **Moving after**: from the cover's removal to the second distinct movie picture on a strip "
             "across the middle of the screen, looked at about every millisecond by bench/xwatch.c (the first "
             "may be the paused picture drawn again); at most one frame period (40 ms) more than the picture's "
             "first move. The peers never stopped: theirs is the time to draw the picture again.",
             "- **Sound back**: the level over the second after that, and whether a stream plays.", "",
             f"Goal for moviesaver: covered, at most {CPU_GOAL} CPU s/s and no sound stream playing; a moving "
             f"picture within {RESUME_GOAL_S} s of the cover's removal.", "",
             "| player | CPU seen | CPU covered | X server seen | X server covered | streams playing covered "
             "(open / corked) | level covered | moving after, ms | sound back | ended | goal |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for name in s["players"]:
        runs = [r for r in data["runs"] if r["player"] == name]
        good = [r for r in runs if "error" not in r and "covered" in r]
        if not good:
            lines.append(f"| {name} | | | | | | | | | {runs[0].get('error', '') if runs else 'no run'} | |")
            continue
        covered_streams = [r["covered"]["streams"] for r in good]
        playing = max(playing_streams(st) for st in covered_streams)
        opened = max(len(st) for st in covered_streams)
        corked = max(sum(1 for x in st if x["corked"]) for st in covered_streams)
        resumes = [r["resume_s"] for r in good if r.get("resume_s") is not None]
        back = min(r["sound_back_rms"] for r in good)
        cpu_covered = median(good, "covered", "cpu")
        level = max(r["covered"]["sound_rms"] for r in good)
        met = (cpu_covered <= CPU_GOAL and playing == 0 and level < SILENCE and len(resumes) == len(good)
               and max(resumes) <= RESUME_GOAL_S and back > SOUND)
        lines.append(
            f"| {name} | {median(good, 'seen', 'cpu'):.4f} | {cpu_covered:.4f} | "
            f"{median(good, 'seen', 'server_cpu'):.4f} | {median(good, 'covered', 'server_cpu'):.4f} | "
            f"{playing} ({opened} / {corked}) | {level:.4f} | "
            f"{bench.fmt(statistics.median(resumes) if resumes else None, 1000)} (longest "
            f"{bench.fmt(max(resumes) if resumes else None, 1000)}) | "
            f"{'yes' if back > SOUND else 'no'} ({back:.3f}) | {'no' if len(good) == len(runs) else 'yes'} | "
            f"{('met' if met else 'not met') if name == 'moviesaver' else '-'} |")
    lines += ["", "Each run:", ""]
    for r in data["runs"]:
        if "covered" not in r:
            lines.append(f"- round {r['round'] + 1}, {r['player']}: {r.get('error', 'no figures')}")
            continue
        lines.append(f"- round {r['round'] + 1}, {r['player']}: CPU seen {r['seen']['cpu']:.4f}, covered "
                     f"{r['covered']['cpu']:.4f}; X server {r['seen']['server_cpu']:.4f} / "
                     f"{r['covered']['server_cpu']:.4f}; streams covered "
                     f"{['corked' if x['corked'] else 'playing' for x in r['covered']['streams']]}; moving after "
                     f"{bench.fmt(r.get('resume_s'), 1000)} ms; sound back {r['sound_back_rms']:.3f}"
                     f"{'; ' + r['error'] if 'error' in r else ''}")
    lines.append("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--window", type=float, default=10.0, help="seconds measured seen and covered")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds after the first picture left out")
    parser.add_argument("--notice", type=float, default=1.0, help="seconds after the cover left out")
    parser.add_argument("--players", type=lambda v: tuple(v.split(",")), default=PLAYERS)
    parser.add_argument("--build", default=os.environ.get("MOVIESAVER_BUILD", os.path.join(REPO, "build")))
    parser.add_argument("--out", default=os.path.join(HERE, "results"))
    parser.add_argument("--report-only", action="store_true", help="rewrite the report from unseen.json")
    args = parser.parse_args()
    if not args.report_only:
        bench.require(("mpv", "gst-play-1.0", "Xvfb", "pulseaudio", "pactl", "parec", "gst-inspect-1.0"))
    bench.write_results(args, "unseen", measure, report)


if __name__ == "__main__":
    main()
