"""Plays the one-second clip build for many loops and checks that nothing grows.

    PYTHONPATH=scripts /usr/bin/python3 tests/e2e/soak.py --loops 1000 --report tests/soak-results.md

With --starts N it starts the player N times under a 45,000 KB address-space limit instead, each
until it plays, shows its dialog or ends, and reports every start that ended by a signal (a fault
the program could not report) with what it said.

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

from harness import WORKING_FILE, Player, XServer, binary, movie_shows, panel_signature, wait_for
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


def starts_under_limit(starts, kilobytes=45_000, progress=None):
    """Starts that ended by a signal, as (start, signal, standard error)."""
    xserver = XServer(1366, 768)
    workdir = tempfile.mkdtemp(prefix="moviesaver-starts-")
    faults = []
    try:
        for start in range(starts):
            player = Player(xserver, exe="/bin/sh", cwd=workdir,
                            args=["-c", f'ulimit -v {kilobytes} && exec "$0"', binary("moviesaver")])
            try:
                def outcome():
                    if not player.running():
                        return True
                    main = xserver.windows_named("Form1", pid=player.pid, mapped=True)
                    return bool(main and xserver.children(main[0])) or bool(xserver.windows_named("moviesaver"))
                try:
                    wait_for(outcome, 40, "the movie, the dialog or the end", interval=0.05)
                except AssertionError:
                    pass  # a hang is the faults test's; here only signals count
                if player.running():
                    player.proc.send_signal(signal.SIGTERM)
                status = player.proc.wait(15)
                if status < 0 and status != -signal.SIGTERM:
                    faults.append((start, -status, player.stderr()))
            finally:
                player.stop()
            if progress and (start + 1) % 50 == 0:
                progress(f"{start + 1} starts, {len(faults)} ended by a signal")
    finally:
        xserver.close()
        shutil.rmtree(workdir, ignore_errors=True)
    return faults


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
    parser.add_argument("--starts", type=int, help="start it this many times under a memory limit instead")
    args = parser.parse_args()
    if args.starts:
        faults = starts_under_limit(args.starts, progress=lambda line: print(line, flush=True))
        for start, number, said in faults:
            print(f"start {start}: ended by {signal.Signals(number).name}; said {said!r}")
        print(f"{args.starts} starts under the limit, {len(faults)} ended by a signal")
        return 1 if faults else 0
    result = soak(args.loops, progress=lambda line: print(line, flush=True))
    text = report(result)
    print(text)
    if args.report:
        with open(args.report, "w") as out:
            out.write(text)
    return 1 if problems(result) else 0


if __name__ == "__main__":
    sys.exit(main())
