#!/usr/bin/python3
"""What showing the picture costs, the X server's work counted: moviesaver (the program scaling the
picture into the panel, and the X server stretching it as before) against mpv and gst-play-1.0
showing the same picture, the panel's size at the panel's place, on private Xvfb servers of a few
sizes, in interleaved rounds. Each player's CPU and its X server's are read from /proc over a
window of playing. Writes picture-cost.json and picture-cost.md into bench/results/.

    bench/run.sh --picture-cost [--rounds 3] [--window 12] [--sizes 1920x1080,3840x2160]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import bench
from harness import MOVIE, PulseServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

# moviesaver's two ways: the X server stretching the movie's picture (the way before), the program
# scaling it into a panel-sized image the server only copies.
PLAYERS = ("moviesaver", "moviesaver-server-stretch", "mpv", "gst-play-1.0")
PEERS = ("mpv", "gst-play-1.0")
GOAL = 0.25


def panel(width, height):
    """The panel's rectangle: the middle three quarters of the screen."""
    w, h = width * 3 // 4, height * 3 // 4
    return w, h, (width - w) // 2, (height - h) // 2


def command(name, exe, movie, width, height):
    w, h, x, y = panel(width, height)
    if name.startswith("moviesaver"):
        return [exe], {"MOVIESAVER_SCALING": "server" if name.endswith("server-stretch") else "program"}
    if name == "mpv":
        return ["mpv", "--no-config", "--really-quiet", "--vo=x11", "--ao=pulse", f"--geometry={w}x{h}+{x}+{y}",
                "--no-keepaspect", "--loop-file=inf", movie], {}
    if name == "gst-play-1.0":
        return ["gst-play-1.0", "-q", "--audiosink=pulsesink",
                f"--videosink=videoconvert ! videoscale ! video/x-raw,width={w},height={h} ! ximagesink",
                movie], {}
    raise ValueError(name)


def per_thread(pids, read):
    """read(task folder) for each thread of the processes, by (pid, tid); threads gone meanwhile left out."""
    found = {}
    for p in pids:
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                found[(p, t)] = read(f"/proc/{p}/task/{t}")
            except (OSError, ValueError, IndexError, StopIteration):
                continue
    return found


def wake_count(task):
    """The thread's voluntary context switches so far (the times it went to sleep to be woken)."""
    with open(f"{task}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))


def name_and_time(task):
    """The thread's name and CPU time so far, in seconds (the scheduler's count, to the nanosecond)."""
    with open(f"{task}/comm") as f:
        name = f.read().strip()
    with open(f"{task}/schedstat") as f:
        return name, int(f.read().split()[0]) / 1e9


def by_thread(before, after, wall):
    """CPU seconds a second of each thread name (threads of one name added up)."""
    spent = {}
    for key, (name, seconds) in after.items():
        if key in before:
            spent[name] = spent.get(name, 0.0) + (seconds - before[key][1]) / wall
    return spent


def run(ctx, name, width, height, settle_s, window_s):
    args, extra = command(name, ctx.exe, ctx.movie, width, height)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root"),
           "DISPLAY": ctx.x.name, "PULSE_SERVER": ctx.pulse.server, "GST_REGISTRY": ctx.registry, **extra}
    cwd = tempfile.mkdtemp(prefix="run-", dir=ctx.tmp)
    # gst-play-1.0 reads its keys from a terminal: it gets none, and is ended by a signal like the rest.
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(settle_s)  # the first picture and the start's work left out
        if proc.poll() is not None:
            return {"player": name, "error": f"ended early ({proc.returncode})"}
        pids = bench.tree(proc.pid)
        t0, player0, server0 = time.monotonic(), bench.cpu_seconds(pids), bench.cpu_seconds([ctx.x.proc.pid])
        wakes0, threads0 = per_thread(pids, wake_count), per_thread(pids, name_and_time)
        time.sleep(window_s)
        pids = bench.tree(proc.pid)
        wakes1, threads1 = per_thread(pids, wake_count), per_thread(pids, name_and_time)
        wall = time.monotonic() - t0
        player = (bench.cpu_seconds(pids) - player0) / wall
        server = (bench.cpu_seconds([ctx.x.proc.pid]) - server0) / wall
        # The threads there all along; one that woke at all in the window counts as busy.
        woke = [wakes1[k] - wakes0[k] for k in wakes1 if k in wakes0]
        return {"player": name, "player_cpu": player, "server_cpu": server, "total_cpu": player + server,
                "wakeups": sum(woke) / wall, "threads": len(wakes1), "busy_threads": sum(1 for w in woke if w > 0),
                "by_thread": by_thread(threads0, threads1, wall)}
    finally:
        bench.stop_process(proc)
        shutil.rmtree(cwd, ignore_errors=True)


def decode_floor(ctx):
    """The stream's decoding alone, one thread, as fast as it goes: CPU seconds a second of movie."""
    pipeline = ["gst-launch-1.0", "-q", "filesrc", f"location={ctx.movie}", "!", "mpegpsdemux", "name=d",
                "d.", "!", "queue", "!", "mpegvideoparse", "!", "mpeg2dec", "!", "fakesink", "sync=false",
                "d.", "!", "queue", "!", "mpegaudioparse", "!", "mpg123audiodec", "!", "fakesink", "sync=false"]
    duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                     ctx.movie], capture_output=True, text=True).stdout.strip())
    env = dict(os.environ, GST_REGISTRY=ctx.registry)
    times = []
    for _ in range(3):
        before = os.times()
        subprocess.run(pipeline, env=env, check=True)
        after = os.times()
        times.append((after.children_user - before.children_user + after.children_system -
                      before.children_system) / duration)
    return min(times)


def measure(args):
    data = {"settings": {"rounds": args.rounds, "window_s": args.window, "settle_s": args.settle,
                         "sizes": args.sizes},
            "machine": bench.machine(), "cores": os.cpu_count(), "load_start": os.getloadavg()[0], "runs": []}
    with bench.Context("moviesaver-picture-cost-") as ctx:
        ctx.exe = os.path.join(ctx.tmp, "movie", "moviesaver")
        os.makedirs(os.path.dirname(ctx.exe))
        shutil.copy2(os.path.join(args.build, "moviesaver"), ctx.exe)
        ctx.movie = os.path.join(ctx.tmp, "movie.mpg")
        shutil.copyfile(MOVIE, ctx.movie)
        bench.fresh_registry(ctx)
        data["decode_floor_cpu"] = decode_floor(ctx)
        ctx.pulse = PulseServer()
        for width, height in args.sizes:
            ctx.x = bench.XServer(width, height)
            try:
                for r in range(args.rounds):
                    order = PLAYERS[r % len(PLAYERS):] + PLAYERS[:r % len(PLAYERS)]
                    for name in order:
                        bench.settle(ctx)
                        result = run(ctx, name, width, height, args.settle, args.window)
                        result.update(screen=[width, height], round=r)
                        data["runs"].append(result)
                        print(f"{width}x{height} round {r + 1} {name:26} player {result.get('player_cpu', 0):.3f}"
                              f"  X {result.get('server_cpu', 0):.3f} s/s  wake-ups {result.get('wakeups', 0):.0f}/s"
                              f" {result.get('error', '')}", flush=True)
            finally:
                ctx.x.close()
                ctx.x = None
    data["load_end"] = os.getloadavg()[0]
    return data


def thread_table(runs):
    """Where moviesaver's own CPU goes, thread by thread (medians over the rounds)."""
    runs = [r for r in runs if "by_thread" in r]
    if not runs:
        return []
    players = sorted({r["player"] for r in runs}, key=PLAYERS.index)
    medians = {p: {} for p in players}
    for player in players:
        mine = [r["by_thread"] for r in runs if r["player"] == player]
        for thread in {t for spent in mine for t in spent}:
            medians[player][thread] = statistics.median(spent.get(thread, 0.0) for spent in mine)
    first = medians[players[0]]
    threads = sorted({t for m in medians.values() for t in m}, key=lambda t: -first.get(t, 0.0))
    lines = ["Where moviesaver's own CPU goes, by thread, in CPU s/s (threads of one name added up: the two "
             "`multiqueue0:src` are the picture's and the sound's decoders, `vqueue:src` shows the picture, "
             "`aqueue:src` and `threaded-ml` hand the sound to the sound server, `moviesaver` is the main "
             "thread with its 10 ms restart poll):", "",
             "| thread | " + " | ".join(players) + " |", "|---" * (len(players) + 1) + "|"]
    for thread in threads:
        cells = [f"{medians[p][thread]:.4f}" if thread in medians[p] else "-" for p in players]
        lines.append(f"| `{thread}` | " + " | ".join(cells) + " |")
    return lines + [""]


def report(data):
    lines = ["# What showing the picture costs, the X server counted", "",
             f"{data['machine'].get('cpu', '')}; Xvfb; the shipped movie (352 x 288, 25 pictures a second), "
             f"{data['settings']['rounds']} interleaved rounds of {data['settings']['window_s']:.0f} s each, "
             "medians. Every player shows the picture at the panel's size and place (the middle three quarters "
             "of the screen), stretched, no kept aspect: mpv `--vo=x11 --geometry=WxH+X+Y --no-keepaspect`, "
             "gst-play-1.0 `videoconvert ! videoscale ! ximagesink`. CPU in seconds a second.", "",
             f"Decode floor of the stream (mpeg2dec and mpg123audiodec into fakesink, one thread, as fast as it "
             f"goes): {data['decode_floor_cpu']:.4f} s/s.", ""]
    if "load_start" in data:
        lines += [f"The machine has {data['cores']} cores; its load average was {data['load_start']:.1f} at the "
                  f"start and {data['load_end']:.1f} at the end (other work beside the players counts there). "
                  "Wake-ups are the voluntary context switches of all the player's threads; a busy thread is one "
                  "that woke at all while measured.", ""]
    for width, height in data["settings"]["sizes"]:
        runs = [r for r in data["runs"] if r["screen"] == [width, height] and "error" not in r]
        w, h, x, y = panel(width, height)
        lines += [f"## {width} x {height} screen, {w} x {h} picture", "",
                  "| player | player CPU | X server CPU | together | X server's share | together / lighter peer "
                  "| player's wake-ups a second | busy threads (of all) |",
                  "|---|---|---|---|---|---|---|---|"]
        medians = {}
        for name in PLAYERS:
            mine = [r for r in runs if r["player"] == name]
            if mine:
                medians[name] = {k: statistics.median(r[k] for r in mine) for k in ("player_cpu", "server_cpu",
                                                                                    "total_cpu")}
                # Runs from before the wake-ups were counted have none.
                for k in ("wakeups", "busy_threads", "threads"):
                    if all(k in r for r in mine):
                        medians[name][k] = statistics.median(r[k] for r in mine)
        peers = [medians[p]["total_cpu"] for p in PEERS if p in medians]
        lighter = min(peers) if peers else None
        for name, m in medians.items():
            ratio = f"{m['total_cpu'] / lighter:.2f}" if lighter else "-"
            wakes = f"{m['wakeups']:.0f}" if "wakeups" in m else "-"
            threads = f"{m['busy_threads']:.0f} ({m['threads']:.0f})" if "threads" in m else "-"
            lines.append(f"| {name} | {m['player_cpu']:.3f} | {m['server_cpu']:.3f} | {m['total_cpu']:.3f} | "
                         f"{m['server_cpu'] / m['total_cpu']:.0%} | {ratio} | {wakes} | {threads} |")
        lines.append("")
        threads = thread_table([r for r in runs if r["player"].startswith("moviesaver")])
        if threads:
            lines += threads
        if lighter and "moviesaver" in medians:
            ratio = medians["moviesaver"]["total_cpu"] / lighter
            floor = medians["moviesaver"]["player_cpu"] / data["decode_floor_cpu"]
            lines += [f"Target, moviesaver with its X server at most {GOAL} of the lighter peer with its own: "
                      f"{ratio:.2f}, {'met' if ratio <= GOAL else 'not met'}. The player's own CPU is "
                      f"{floor:.0f} times the stream's decode floor.", ""]
    lines += ["`moviesaver` scales the picture itself where the X server draws in software (as Xvfb does); "
              "`moviesaver-server-stretch` is the same program told to leave the stretch to the server "
              "(`MOVIESAVER_SCALING=server`), the way it showed the picture before.", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--window", type=float, default=12.0, help="seconds of playing measured")
    parser.add_argument("--settle", type=float, default=4.0, help="seconds after the start left out")
    parser.add_argument("--sizes", type=bench.screen_sizes, default=[(1920, 1080), (2560, 1440), (3840, 2160)])
    parser.add_argument("--build", default=os.environ.get("MOVIESAVER_BUILD", os.path.join(REPO, "build")))
    parser.add_argument("--out", default=os.path.join(HERE, "results"))
    parser.add_argument("--report-only", action="store_true", help="rewrite the report from picture-cost.json")
    args = parser.parse_args()
    if not args.report_only:
        bench.require(PEERS + ("Xvfb", "pulseaudio", "gst-launch-1.0", "ffprobe"))
    bench.write_results(args, "picture-cost", measure, report)


if __name__ == "__main__":
    main()
