#!/usr/bin/python3
"""Benchmarks moviesaver on Wayland against the players people would use there: mpv (its wlshm
output, and its default) and gst-play-1.0 (waylandsink), on the same private headless sway (one
1920x1080 output, pixman), each playing the same MPEG-1 stream with sound to a private PulseAudio
null sink, in interleaved rounds. Seen from outside: the compositor's screenshots for the first
picture, /proc for the CPU the player and the compositor use while it plays, and the player's peak
memory. Writes wayland.json and wayland.md into bench/results/.

    PYTHONPATH=tests/e2e:scripts python3 bench/wayland.py --build build [--rounds 3]
"""
import argparse
import datetime
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PLAY_SECONDS = 10.0
SETTLE_SECONDS = 1.0
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process and all its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def player_commands(build, movie):
    return {
        "moviesaver": [os.path.join(build, "moviesaver")],
        # The program scaling each picture to the panel's size, the compositor only copying it.
        "moviesaver, MOVIESAVER_SCALING=program": ["env", "MOVIESAVER_SCALING=program",
                                                   os.path.join(build, "moviesaver")],
        "mpv --vo=wlshm": ["mpv", "--no-config", "--vo=wlshm", "--fs", "--loop=inf", "--really-quiet", movie],
        "mpv": ["mpv", "--no-config", "--fs", "--loop=inf", "--really-quiet", movie],
        # waylandsink's window, which sway tiles over the whole output.
        "gst-play-1.0": ["gst-play-1.0", "--videosink=waylandsink", "-q", movie],
    }


def run_once(sway, name, command, pulse, workdir):
    from compositors import as_user, grid, is_black
    from harness import panel_in
    env = sway.env({"PULSE_SERVER": pulse.server})
    # The movie is on the screen when the middle is neither black nor the desktop any more.
    desktop = sway.screenshot("HEADLESS-1")

    def shows_movie(shot, bounds):
        points = grid(*bounds)
        return sum(not is_black(shot.pixel(x, y)) and shot.pixel(x, y) != desktop.pixel(x, y)
                   for x, y in points) >= len(points) * 3 // 4
    start = time.monotonic()
    proc = subprocess.Popen(as_user(command), env=env, cwd=workdir, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    # The middle of the screen, inside every player's picture.
    middle = panel_in(0, 0, 1920, 1080)
    middle = (middle[0] + middle[2] // 4, middle[1] + middle[3] // 4, middle[2] // 2, middle[3] // 2)
    first = None
    try:
        deadline = start + 20
        while time.monotonic() < deadline and proc.poll() is None:
            if shows_movie(sway.screenshot("HEADLESS-1"), middle):
                first = time.monotonic() - start
                break
        if first is None:
            return {"error": (proc.stderr.read1() if proc.poll() is not None else b"no picture").decode(
                errors="replace").strip()[-300:] or "no picture"}
        time.sleep(SETTLE_SECONDS)
        player0, sway0, t0 = cpu_seconds(proc.pid), cpu_seconds(sway.proc.pid), time.monotonic()
        time.sleep(PLAY_SECONDS)
        player1, sway1, t1 = cpu_seconds(proc.pid), cpu_seconds(sway.proc.pid), time.monotonic()
        if proc.poll() is not None:
            return {"error": "ended while playing"}
        return {"first_picture_s": first, "player_cpu": (player1 - player0) / (t1 - t0),
                "compositor_cpu": (sway1 - sway0) / (t1 - t0), "peak_kb": peak_memory_kb(proc.pid)}
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


def main():
    sys.path[:0] = [os.path.join(REPO, "tests", "e2e"), os.path.join(REPO, "scripts")]
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--report-only", action="store_true", help="write the report from the last wayland.json")
    args = parser.parse_args()
    if args.report_only:
        with open(os.path.join(HERE, "results", "wayland.json")) as f:
            last = json.load(f)
        write_report(last["runs"], last["rounds"])
        return
    os.environ["MOVIESAVER_BUILD"] = os.path.abspath(args.build)
    from compositors import USER, Sway
    from harness import MOVIE, PulseServer

    sway = Sway()
    pulse = PulseServer()
    os.chmod(pulse.dir, 0o755)
    workdir = tempfile.mkdtemp(prefix="bench-", dir=sway.dir)
    os.chmod(workdir, 0o755)
    if os.geteuid() == 0:
        os.chown(workdir, USER, USER)
    movie = os.path.join(sway.dir, "movie.mpg")
    shutil.copyfile(MOVIE, movie)
    os.chmod(movie, 0o644)
    program = os.path.join(sway.dir, "moviesaver")
    shutil.copyfile(os.path.join(args.build, "moviesaver"), program)
    os.chmod(program, 0o755)
    commands = player_commands(sway.dir, movie)
    results = {name: [] for name in commands}
    try:
        for _ in range(args.rounds):
            for name, command in commands.items():
                if shutil.which(command[0]) is None and not os.path.exists(command[0]):
                    results[name].append({"error": "not installed"})
                    continue
                results[name].append(run_once(sway, name, command, pulse, workdir))
                print(name, results[name][-1], flush=True)
    finally:
        pulse.close()
        sway.close()
    write_report(results, args.rounds)


def write_report(results, rounds):
    def median(name, key):
        values = [r[key] for r in results[name] if key in r]
        return statistics.median(values) if values else None

    summary = {}
    for name in results:
        errors = [r["error"] for r in results[name] if "error" in r]
        summary[name] = {"first_picture_s": median(name, "first_picture_s"), "player_cpu": median(name, "player_cpu"),
                         "compositor_cpu": median(name, "compositor_cpu"), "peak_kb": median(name, "peak_kb"),
                         "errors": errors}
    out = os.path.join(HERE, "results")
    with open(os.path.join(out, "wayland.json"), "w") as f:
        json.dump({"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
                   "rounds": rounds, "runs": results, "summary": summary}, f, indent=1)
    lines = ["# moviesaver on Wayland against its peers", "",
             f"Headless sway 1.7 (pixman), one 1920 x 1080 output, sound to a PulseAudio null sink; "
             f"resources/movie.mpg; median of {rounds} interleaved rounds; CPU over {PLAY_SECONDS:.0f} s "
             "of playing, in cores, the compositor's counted beside the player's. The first picture is "
             "timed by polling the compositor's screenshots (grim), a few tens of milliseconds a look.", "",
             "| player | first picture | CPU, player | CPU, compositor | CPU, both | peak memory |",
             "|---|---|---|---|---|---|"]
    for name, s in summary.items():
        if s["player_cpu"] is None:
            lines.append(f"| {name} | did not play: {'; '.join(sorted(set(s['errors'])))[:120]} | | | | |")
            continue
        lines.append(f"| {name} | {s['first_picture_s']:.2f} s | {s['player_cpu']:.3f} | {s['compositor_cpu']:.3f} | "
                     f"{s['player_cpu'] + s['compositor_cpu']:.3f} | {s['peak_kb'] / 1024:.1f} MiB |")
    peers = [n for n in summary if not n.startswith("moviesaver") and summary[n]["player_cpu"] is not None]
    own = summary["moviesaver"]
    if peers and own["player_cpu"] is not None:
        def best(value):
            return min(value(summary[n]) for n in peers)
        ratios = {
            "first picture": own["first_picture_s"] / best(lambda p: p["first_picture_s"]),
            "CPU, both": (own["player_cpu"] + own["compositor_cpu"]) /
            best(lambda p: p["player_cpu"] + p["compositor_cpu"]),
            "peak memory": own["peak_kb"] / best(lambda p: p["peak_kb"]),
        }
        lines += ["", "moviesaver against the best peer on each (the goal is at most 0.5): " +
                  ", ".join(f"{k} {v:.2f}" for k, v in ratios.items()) + ".", "",
                  "sway stretches moviesaver's pictures itself (wp_viewporter), and here it does so on the "
                  "processor (pixman), so the compositor's share is counted with the player's; on a desktop "
                  "with a GPU that stretch is the GPU's. With MOVIESAVER_SCALING=program moviesaver converts "
                  "and scales each picture itself, in one pass, into a buffer of the panel's size that sway "
                  "only copies: sway spends about as much compositing it as stretching the movie's, so the "
                  "program's pass only adds, and it is not the default. mpv scales on the processor before "
                  "the compositor sees the picture; gst-play-1.0's waylandsink leaves the stretch to the "
                  "compositor too."]
    with open(os.path.join(out, "wayland.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
