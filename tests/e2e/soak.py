"""Plays the one-second clip build for many loops and checks that nothing grows.

    PYTHONPATH=scripts /usr/bin/python3 tests/e2e/soak.py --loops 1000 --report tests/soak-results.md

Memory is the resident set after the first ten loops against the end; file descriptors and the X
resources (windows, pixmaps, graphics contexts, ...) that the program's connections hold are
counted at the same two moments.
"""
import argparse
import os
import platform
import shutil
import subprocess
import signal
import sys
import tempfile
import threading
import time

from harness import WORKING_FILE, Player, XServer, movie_shows, panel_signature, wait_for
from harness import file_position


class LoopCounter(threading.Thread):
    """Counts restarts: each pass reads the working file again from its start, within a few
    milliseconds, so the read offset is watched closely on a thread of its own."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.loops = 0
        self.running = True

    def run(self):
        last = 0
        while self.running:
            position = file_position(self.pid, "/" + WORKING_FILE)
            if position is not None:
                if position < last:
                    self.loops += 1
                last = position
            time.sleep(0.0005)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def x_resources(xserver, pid):
    """Resource counts by type over every X connection the process holds."""
    d = xserver.d
    d.res_query_version()
    ids = d.res_query_client_ids([{"client": 0, "mask": 2}])  # 2: the client's process id
    totals = {}
    for client in ids.ids:
        if client.spec.mask & 2 and list(client.value) == [pid]:
            for entry in d.res_query_client_resources(client.spec.client).types:
                name = d.get_atom_name(entry.resource_type)
                totals[name] = totals.get(name, 0) + entry.count
    return totals


def snapshot(xserver, player):
    return {"rss_kib": resident_kib(player.pid), "fds": open_fds(player.pid),
            "x": x_resources(xserver, player.pid)}


def soak(loops, build_name="moviesaver-soak", progress=None):
    xserver = XServer(1366, 768)
    workdir = tempfile.mkdtemp(prefix="moviesaver-soak-")
    player = None
    counter = None
    try:
        player = Player(xserver, name=build_name, cwd=workdir)
        bounds = player.panel_bounds()
        wait_for(lambda: movie_shows(xserver, bounds), 20, "the movie on the screen")
        counter = LoopCounter(player.pid)
        counter.start()
        started = time.monotonic()
        wait_for(lambda: counter.loops >= 10, 60, "ten loops", interval=0.1)
        early = snapshot(xserver, player)
        next_report = 100
        # Each loop takes about a second; far more than that means the player is stuck.
        deadline = time.monotonic() + 3 * loops + 60
        while counter.loops < loops:
            if time.monotonic() > deadline:
                raise AssertionError(f"only {counter.loops} loops in {3 * loops + 60} s")
            if not player.running():
                raise AssertionError(f"the player ended after {counter.loops} loops: {player.stderr()}")
            if progress and counter.loops >= next_report:
                progress(f"{counter.loops} loops, {resident_kib(player.pid)} KiB resident")
                next_report += 100
            time.sleep(0.2)
        late = snapshot(xserver, player)
        signature = panel_signature(xserver, bounds)
        moving = True
        try:
            wait_for(lambda: panel_signature(xserver, bounds) != signature, 5, "the picture to move")
        except AssertionError:
            moving = False
        elapsed = time.monotonic() - started
        player.proc.send_signal(signal.SIGTERM)
        exit_code = player.wait_exit(15)
        return {"loops": counter.loops, "seconds": elapsed, "early": early, "late": late, "moving": moving,
                "exit_code": exit_code, "leftovers": os.listdir(workdir)}
    finally:
        if counter:
            counter.running = False
        if player:
            player.stop()
        xserver.close()
        shutil.rmtree(workdir, ignore_errors=True)


def problems(result):
    found = []
    growth = result["late"]["rss_kib"] - result["early"]["rss_kib"]
    if growth > 1024:
        found.append(f"resident memory grew by {growth} KiB after the first ten loops")
    if result["late"]["fds"] != result["early"]["fds"]:
        found.append(f"open files went from {result['early']['fds']} to {result['late']['fds']}")
    if result["late"]["x"] != result["early"]["x"]:
        found.append(f"X resources went from {result['early']['x']} to {result['late']['x']}")
    if not result["moving"]:
        found.append("the picture stopped moving")
    if result["exit_code"] != 0 or result["leftovers"]:
        found.append(f"ended with {result['exit_code']}, leaving {result['leftovers']}")
    return found


def commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                              cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip() or "unknown"
    except OSError:
        return "unknown"


def report(result):
    early, late = result["early"], result["late"]
    kinds = sorted(set(early["x"]) | set(late["x"]))
    lines = [
        "# Soak run",
        "",
        f"{result['loops']} loops of the one-second clip in {result['seconds']:.0f} s, "
        f"on {platform.node()} ({platform.machine()}, {os.cpu_count()} cores, Linux {platform.release()}), "
        f"{time.strftime('%Y-%m-%d')}, build of commit {commit()}.",
        "",
        "| figure | after 10 loops | at the end |",
        "|---|---|---|",
        f"| resident memory (KiB) | {early['rss_kib']} | {late['rss_kib']} |",
        f"| open file descriptors | {early['fds']} | {late['fds']} |",
    ]
    lines += [f"| X {kind} | {early['x'].get(kind, 0)} | {late['x'].get(kind, 0)} |" for kind in kinds]
    lines += ["", f"Picture still moving at the end: {'yes' if result['moving'] else 'no'}. "
              f"Exit code {result['exit_code']}, files left behind: {len(result['leftovers'])}.", ""]
    found = problems(result)
    lines += ["Verdict: " + ("no growth." if not found else "; ".join(found)), ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--loops", type=int, default=1000)
    parser.add_argument("--report", help="write the figures as Markdown to this file")
    args = parser.parse_args()
    result = soak(args.loops, progress=lambda line: print(line, flush=True))
    text = report(result)
    print(text)
    if args.report:
        with open(args.report, "w") as out:
            out.write(text)
    return 1 if problems(result) else 0


if __name__ == "__main__":
    sys.exit(main())
