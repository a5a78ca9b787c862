#!/usr/bin/python3
"""Benchmarks moviesaver against the players people would use instead: gst-play-1.0, ffplay, mpv.

Every player plays the same MPEG-1 stream on a private 1920x1080 Xvfb with sound to a private
PulseAudio null sink, in interleaved rounds; then a sweep measures CPU and memory on screens of other
sizes. Everything is seen from outside: pixels on the screen, /proc, inotify. Writes results.json,
report.md, report.png and sweep.png into bench/results/.
"""
import argparse
import datetime
import filecmp
import json
import os
import platform
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK
from Xlib import display as xdisplay
from Xlib.ext import xtest

from harness import CLIP, MOVIE, WORKING_FILE, PulseServer, wait_for
from wine import WINE, loader_for

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

WIDTH, HEIGHT = 1920, 1080
# The screen sizes of the sweep: a common laptop panel, full HD, 4K.
SWEEP_SIZES = ((1366, 768), (1920, 1080), (3840, 2160))
FRAME_S = 0.040  # the stream is 25 pictures a second
# A watched strip no brighter than this on average shows black, not a picture.
BLACK_MEAN = 12.0
PEERS = ("gst-play-1.0", "ffplay", "mpv")
PLAYERS = ("moviesaver",) + PEERS


# Small areas around the middle of the screen: inside moviesaver's panel (the middle 3/4) and
# inside every peer's letterboxed 4:3 picture. Five 32x32 grabs keep one look near a millisecond.
def regions(width, height):
    """Five 32x32 areas: the middle and four points a quarter of the picture's height away."""
    cx, cy, d = width // 2, height // 2, height * 160 // 1080
    return [(x - 16, y - 16, 32, 32) for x, y in ((cx, cy), (cx - 3 * d // 2, cy), (cx + 3 * d // 2, cy),
                                                   (cx, cy - d), (cx, cy + d))]


REGIONS = regions(WIDTH, HEIGHT)
# Picture changes are timed on one strip across the middle: one grab is one X request, so a look
# never mixes two pictures.
STRIP = (WIDTH // 2 - 256, HEIGHT // 2 - 8, 512, 16)


# --- servers --------------------------------------------------------------------------------------
class XServer:
    """A private Xvfb. Its number is below 10 on purpose: mpv takes :10 and up for a remote
    (ssh-forwarded) display and then gives up shared memory, which would handicap it."""

    def __init__(self, width=WIDTH, height=HEIGHT):
        self.width, self.height = width, height
        for number in range(1, 10):
            if not (os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}")):
                break
        else:
            raise RuntimeError("no free X display number below 10")
        self.name = f":{number}"
        self.proc = subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-ac", "-noreset"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}") or self.proc.poll() is not None, 20,
                 "Xvfb to start")
        if self.proc.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        for attempt in range(50):
            try:
                self.d = xdisplay.Display(self.name)
                break
            except Exception:
                if attempt == 49:
                    raise
                time.sleep(0.1)
        self.root = self.d.screen().root

    def mapped_windows(self):
        found = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable:
                    found.append(w)
            except Exception:
                continue
        return found

    def press(self, keysym="q"):
        code = self.d.keysym_to_keycode(XK.string_to_keysym(keysym))
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def reset_input(self):
        """The pointer in the middle (before a player starts, so no later movement counts as input)
        and the keyboard focus back to PointerRoot: SDL leaves it on None when ffplay's window goes,
        and with no window manager the next player would never see a key."""
        xtest.fake_input(self.d, X.MotionNotify, x=self.width // 2, y=self.height // 2)
        self.d.set_input_focus(X.PointerRoot, X.RevertToPointerRoot, X.CurrentTime)
        self.d.sync()

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass
        stop_process(self.proc)


def stop_process(proc, grace=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# --- /proc ----------------------------------------------------------------------------------------
TICK = os.sysconf("SC_CLK_TCK")


def tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError):
                continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def cpu_seconds(pids):
    """user+system time of the processes (all their threads) and of their reaped children."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(v) for v in fields[11:15])  # utime stime cutime cstime
        except (OSError, IndexError):
            continue
    return total / TICK


def status_kib(pids, key):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith(key + ":"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


# --- the outside watcher ----------------------------------------------------------------------------
class Watcher:
    """bench/xwatch.c, compiled once: looks at the screen about every millisecond."""

    exe = None

    @classmethod
    def build(cls, workdir):
        cls.exe = os.path.join(workdir, "xwatch")
        compiler = shutil.which("cc") or shutil.which("gcc")
        subprocess.run([compiler, "-O2", "-o", cls.exe, os.path.join(HERE, "xwatch.c"), "-lXext", "-lX11"],
                       check=True)

    def __init__(self, xserver, mode, seconds, regions, directory=None):
        args = [self.exe, mode, str(seconds)]
        if directory:
            args += ["-d", directory]
        for r in regions:
            args += ["-r", ",".join(map(str, r))]
        self.proc = subprocess.Popen(args, env=dict(os.environ, DISPLAY=xserver.name), stdout=subprocess.PIPE,
                                     text=True)
        self.lines = []
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            raise RuntimeError(f"xwatch did not start: {line!r}")

    def read_until(self, prefix):
        """Lines up to and including the first starting with prefix (or the end)."""
        for line in self.proc.stdout:
            self.lines.append(line.split())
            if line.startswith(prefix):
                return self.lines[-1]
        return None

    def finish(self):
        for line in self.proc.stdout:
            self.lines.append(line.split())
        self.proc.wait()
        return self.lines

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()

    def poll_stats(self):
        for fields in self.lines:
            if fields and fields[0] == "polls":
                return {"polls": int(fields[1]), "mean_us": float(fields[2]), "p99_us": float(fields[3]),
                        "max_us": float(fields[4])}
        return None


# --- players --------------------------------------------------------------------------------------
class Run:
    """One start of one player, with how it is ended."""

    def __init__(self, name, ctx, clip, cwd=None):
        self.name, self.ctx = name, ctx
        self.master = None
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/root"),
            "DISPLAY": ctx.x.name,
            "PULSE_SERVER": ctx.pulse.server,
            # GStreamer's plugin registry of this run (moviesaver and gst-play-1.0), see fresh_registry.
            "GST_REGISTRY": ctx.registry,
            # SDL (ffplay): sound to the same server; draw with plain X11 shared memory like the
            # others, not OpenGL, which on this machine would be Mesa's software rasteriser.
            "SDL_AUDIODRIVER": "pulseaudio",
            "SDL_RENDER_DRIVER": "software",
        }
        media = ctx.clip if clip else ctx.movie
        stdin = subprocess.DEVNULL
        # A Windows program under Wine: ctx.wine maps its name to its Wine prefix and its .exe.
        self.prefix, exe = getattr(ctx, "wine", {}).get(name, (None, None))
        if name == "moviesaver" or self.prefix:
            self.cwd = cwd or tempfile.mkdtemp(prefix="bench-ms-", dir=ctx.tmp)
            exe = exe or (ctx.clip_exe if clip else ctx.movie_exe)
            command = [exe]
            if self.prefix:
                command = self.prefix.wrap([loader_for(exe), exe])
                env = self.prefix.environment(ctx.x, ctx.pulse)
                # The 64-bit program's decoders are the host's GStreamer: the run's fresh registry.
                if loader_for(exe) == WINE:
                    env["GST_REGISTRY"] = ctx.registry
        else:
            self.cwd = ctx.tmp
            if name == "gst-play-1.0":
                # No loop and no full-screen option in this version: a playlist of the same file,
                # and a sink bin scaling to the screen size in a window as big as the screen. With
                # --gapless it froze on the first pass's last picture. Its keyboard commands come
                # from its terminal only, so it gets a pty.
                command = ["gst-play-1.0", "-q", "--audiosink=pulsesink",
                           "--videosink=videoconvert ! videoscale ! "
                           f"video/x-raw,width={ctx.x.width},height={ctx.x.height} ! ximagesink"]
                command += [media] * (200 if clip else 10)
                self.master, slave = pty.openpty()
                stdin = slave
            elif name == "ffplay":
                # -fs alone does nothing without a window manager; the window is given the screen.
                command = ["ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-fs", "-noborder",
                           "-left", "0", "-top", "0", "-x", str(ctx.x.width), "-y", str(ctx.x.height), "-loop", "0",
                           media]
            elif name == "mpv":
                command = ["mpv", "--no-config", "--really-quiet", "--fs", "--vo=x11", "--ao=pulse",
                           "--loop-file=inf", media]
            else:
                raise ValueError(name)
        self.log = open(os.path.join(ctx.tmp, f"{name}.log"), "ab")
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(command, cwd=self.cwd, env=env, stdin=stdin, stdout=self.log,
                                     stderr=self.log, start_new_session=True)
        if self.master is not None:
            os.close(slave)
        self.pid = self.proc.pid
        self.pidfd = os.pidfd_open(self.pid)

    def quit(self, timeout=10):
        """Sends the player's quit key; returns seconds from the key to the process ending, or None."""
        if self.proc.poll() is not None:
            return None
        if self.master is not None:
            t_key = time.monotonic()
            os.write(self.master, b"q")
        else:
            t_key = time.monotonic()
            self.ctx.x.press("q")
        ready, _, _ = select.select([self.pidfd], [], [], timeout)
        t_end = time.monotonic()
        if not ready:
            return None
        self.proc.wait()
        return t_end - t_key

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.pid, signal.SIGKILL)
            self.proc.wait()
        os.close(self.pidfd)
        if self.master is not None:
            os.close(self.master)
        self.log.close()
        if self.prefix:
            # Wine's desktop and services outlive the program; the next start finds none running.
            self.prefix.end_programs()
        if self.name == "moviesaver" or self.prefix:
            shutil.rmtree(self.cwd, ignore_errors=True)


def fresh_registry(ctx):
    """A GStreamer plugin registry of the run's own, made by a scan of every installed plugin.

    The user's cached registry may have been written while packages were being installed: a plugin
    that failed to load then stays blacklisted until its file changes. With libav blacklisted,
    gst-play-1.0 falls back to the small decoders and every GStreamer start scans fewer features,
    which is not what a working installation does. Returns the plugins still blacklisted."""
    ctx.registry = os.path.join(ctx.tmp, "gst-registry.bin")
    out = subprocess.run(["gst-inspect-1.0", "-b"], env=dict(os.environ, GST_REGISTRY=ctx.registry),
                         capture_output=True, text=True, timeout=120).stdout
    names = [line.strip() for line in out.splitlines() if line.startswith("  ")]
    return names


def settle(ctx):
    """Waits until the previous player's windows are gone and the machine is quiet for a moment."""
    try:
        wait_for(lambda: not ctx.x.mapped_windows(), 10, "the screen to be empty")
    except AssertionError as e:
        print(f"warning: {e}", flush=True)
    ctx.x.reset_input()
    time.sleep(0.5)


def sound_streams(ctx):
    out = subprocess.run(["pactl", f"--server={ctx.pulse.server}", "list", "short", "sink-inputs"],
                         capture_output=True, text=True).stdout
    return len([line for line in out.splitlines() if line.strip()])


def main_run(ctx, name, window, compare_file=False):
    """First frame, working file, CPU and memory while playing the movie, then the quit key. With no
    window, only the first frame (and the working file): the player is ended once it shows."""
    settle(ctx)
    result = {"player": name}
    run = watcher = None
    # moviesaver's directory is made before the watcher, so inotify sees the working file appear.
    directory = tempfile.mkdtemp(prefix="bench-ms-", dir=ctx.tmp) if name == "moviesaver" else None
    try:
        watcher = Watcher(ctx.x, "first", 60, regions(ctx.x.width, ctx.x.height), directory)
        run = Run(name, ctx, clip=False, cwd=directory)
        first = watcher.read_until("first")
        lines = watcher.finish()
        result["poll"] = watcher.poll_stats()
        if not first or first[0] != "first":
            result["error"] = "no picture within 60 s"
            return result
        t_first = float(first[1])
        result["first_frame_s"] = t_first - run.t0
        if name == "moviesaver":
            result["working_file"] = working_file(lines, run, ctx, compare_file)
        if window is None:
            run.quit()
            return result

        # CPU and memory over the window, measured from the first picture on.
        servers = [ctx.x.proc.pid, ctx.pulse.proc.pid]
        pids = tree(run.pid)
        start_wall, start_cpu = time.monotonic(), cpu_seconds(pids)
        start_servers = [cpu_seconds([p]) for p in servers]
        peak_rss = 0
        end = start_wall + window
        while time.monotonic() < end and run.proc.poll() is None:
            time.sleep(min(0.5, max(0.0, end - time.monotonic())))
            pids = tree(run.pid)
            peak_rss = max(peak_rss, status_kib(pids, "VmRSS"))
        if run.proc.poll() is not None:
            result["error"] = f"ended by itself with {run.proc.returncode}"
            return result
        pids = tree(run.pid)
        wall = time.monotonic() - start_wall
        result["cpu_per_s"] = (cpu_seconds(pids) - start_cpu) / wall
        result["server_cpu_per_s"] = {"Xvfb": (cpu_seconds([servers[0]]) - start_servers[0]) / wall,
                                      "pulseaudio": (cpu_seconds([servers[1]]) - start_servers[1]) / wall}
        result["processes"] = len(pids)
        result["peak_rss_mib"] = max(peak_rss, status_kib(pids, "VmRSS")) / 1024
        result["vm_hwm_mib"] = status_kib(pids, "VmHWM") / 1024
        result["sound_streams"] = sound_streams(ctx)

        exit_s = run.quit()
        if exit_s is None:
            result["error"] = "did not end on its quit key"
        else:
            result["exit_s"] = exit_s
            result["exit_code"] = run.proc.returncode
            if name == "moviesaver":
                result["working_file"]["removed"] = not os.path.exists(os.path.join(run.cwd, WORKING_FILE))
        return result
    finally:
        if watcher:
            watcher.stop()
        if run:
            run.close()


def working_file(lines, run, ctx, compare_file):
    """moviesaver writes its working file into a new file beside the name (tovan.mpg.XXXXXX) and
    renames it over tovan.mpg once complete: the times of that file's creation and last close and of
    the rename, from inotify in the run's directory."""
    events = [(f[0], float(f[1]), f[2]) for f in lines if f and f[0] in ("create", "closew", "moved") and len(f) > 2]
    moved = [(t, n) for kind, t, n in events if kind == "moved" and n == WORKING_FILE]
    # The file that became tovan.mpg: the temporary one created last before the rename.
    temporary = [(t, n) for kind, t, n in events if kind == "create" and n.startswith(WORKING_FILE + ".")
                 and (not moved or t <= moved[0][0])]
    temp_name = temporary[-1][1] if temporary else None
    created = [t for kind, t, n in events if kind == "create" and n == temp_name]
    closed = [t for kind, t, n in events if kind == "closew" and n == temp_name]
    path = os.path.join(run.cwd, WORKING_FILE)
    size = os.path.getsize(path) if os.path.exists(path) else None
    return {
        "temporary_name": temp_name,
        "created_s": created[0] - run.t0 if created else None,
        "written_s": closed[-1] - run.t0 if closed else None,
        "renamed_s": moved[0][0] - run.t0 if moved else None,
        "write_duration_s": closed[-1] - created[0] if created and closed else None,
        "size": size, "full_size": size == os.path.getsize(MOVIE),
        "same_as_peers_file": filecmp.cmp(path, ctx.movie, shallow=False) if compare_file and size else None,
        "other_names": sorted({n for _, _, n in events} - {WORKING_FILE, temp_name}),
    }


def loop_run(ctx, name, seconds):
    """Plays the 3 s clip on a loop and times every picture change; see analyse_loop."""
    settle(ctx)
    result = {"player": name}
    watcher = Watcher(ctx.x, "watch", seconds, [STRIP])
    run = Run(name, ctx, clip=True)
    try:
        lines = watcher.finish()
        result["poll"] = watcher.poll_stats()
        events = [(float(f[0]), f[1], float(f[2])) for f in lines if len(f) == 3 and f[0][0].isdigit()]
        result["events"] = [[round(t - run.t0, 6), h, m] for t, h, m in events]
        result.update(analyse_loop(result["events"]))
        if run.proc.poll() is not None:
            result["error"] = f"ended by itself with {run.proc.returncode}"
        result["exit_s_clip"] = run.quit()
        return result
    finally:
        watcher.stop()
        run.close()


def analyse_loop(events):
    """Finds the loop points in a list of (time, pixel hash, brightness) picture changes.

    The same player draws the same decoded picture to the same pixels every pass, so the first
    pass gives each picture's hash its place in the clip. A later change whose place is well before
    the one shown last is a new pass; the gap is from the last movie picture before it to it.
    """
    black = BLACK_MEAN
    events = list(events)
    while events and events[0][2] <= black:
        events.pop(0)
    if not events:
        return {"loop_error": "no picture"}
    # The first pass ends when one of its first pictures comes back.
    place = {}
    for t, h, mean in events:
        if h in place and place[h] < 5 and len(place) > 10:
            break
        if h not in place and mean > black:
            place[h] = len(place)
    pass_length = len(place)
    gaps, details = [], []
    last_known = None  # (time, place) of the last picture with a place
    previous = None  # time of the last non-black change, whatever the picture
    blacks = others = 0
    for t, h, mean in events:
        p = place.get(h)
        if p is None:
            if mean <= black:
                blacks += 1
            else:
                others += 1
                previous = t
            continue
        if last_known and p < last_known[1] - pass_length // 2:
            # Measured from the picture shown just before, which may be one the first pass dropped.
            gaps.append(t - previous)
            details.append({"at": t, "gap_s": t - previous, "from_place": last_known[1], "to_place": p,
                            "black_changes": blacks, "other_changes": others})
        blacks = others = 0
        previous = t
        last_known = (t, p)
    # Around each loop point: the longest any picture stayed up (a stall can sit before the last
    # picture as well as after it), and from one pass's start to the next (3 s when nothing is lost).
    times = [t for t, _, mean in events if mean > black]
    for d in details:
        i = times.index(d["at"])
        near = times[max(0, i - 4):i + 5]
        d["longest_hold_s"] = max(b - a for a, b in zip(near, near[1:]))
    starts = [d["at"] for d in details]
    periods = [b - a for a, b in zip(starts, starts[1:])]
    # From the first loop point on, so a player's start-up does not count.
    later = [t for t in times if details and t >= details[0]["at"]]
    holds = [b - a for a, b in zip(later, later[1:])]
    rate = (len(times) - 1) / (times[-1] - times[0]) if len(times) > 1 and times[-1] > times[0] else None
    return {"pictures_first_pass": pass_length, "loop_gaps_s": gaps, "loop_details": details,
            "loop_periods_s": periods, "pictures_per_s": rate, "longest_hold_s": max(holds, default=None)}


# --- the run ---------------------------------------------------------------------------------------
class Context:
    """What one benchmark run holds: a private folder, and the X and sound servers it starts; all gone
    when the run ends, however it ends."""

    def __init__(self, prefix="moviesaver-bench-"):
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        self.x = self.pulse = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.pulse:
            self.pulse.close()
        if self.x:
            self.x.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def require(tools):
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/deps.sh bench installs it)")


def write_results(args, name, measure, report):
    """Measures, or with --report-only takes the figures last measured, and writes NAME.json and NAME.md
    into the results folder."""
    path = os.path.join(args.out, name)
    if args.report_only:
        with open(path + ".json") as f:
            data = json.load(f)
    else:
        data = measure(args)
        os.makedirs(args.out, exist_ok=True)
        save(path + ".json", data)
    with open(path + ".md", "w") as f:
        f.write(report(data))
    print(f"report written to {path}.md")


def machine():
    def first_line(command):
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=10)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except Exception:
            return "unknown"

    def package(name):
        return first_line(["dpkg-query", "-W", "-f=${Version}", name])

    cpu = "unknown"
    virtual = False
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name") and cpu == "unknown":
                cpu = line.split(":", 1)[1].strip()
            if line.startswith("flags") and " hypervisor" in line:
                virtual = True
    if virtual:
        cpu += " (virtual machine)"
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    commit = first_line(["git", "-C", REPO, "rev-parse", "--short", "HEAD"])
    try:
        # The results of earlier runs do not make the build a different one.
        dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--untracked-files=no", "--", ".",
                                ":!bench/results"],
                               capture_output=True, text=True).stdout.strip()
    except OSError:
        dirty = ""
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "cpu": cpu, "cores": os.cpu_count(), "memory_gib": round(mem_kib / 1024 / 1024, 1),
        "kernel": platform.release(), "os": first_line(["sh", "-c", ". /etc/os-release; echo $PRETTY_NAME"]),
        "gstreamer": first_line(["gst-launch-1.0", "--version"]).split()[-1] if shutil.which("gst-launch-1.0")
        else "unknown",
        "gst-play-1.0": package("gstreamer1.0-plugins-base-apps"),
        "ffmpeg": first_line(["ffmpeg", "-version"]).split(" Copyright")[0],
        "sdl2": package("libsdl2-2.0-0"),
        "mpv": first_line(["mpv", "--version"]).split(" Copyright")[0],
        "xvfb": package("xvfb"), "pulseaudio": package("pulseaudio"),
        "moviesaver": commit + (" with uncommitted changes" if dirty else ""),
        "load_before": os.getloadavg(),
    }


def save(path, data):
    with open(path + ".tmp", "w") as f:
        json.dump(data, f, indent=1)
    os.replace(path + ".tmp", path)


def measure(args):
    for exe in (args.movie_exe, args.clip_exe):
        if not os.access(exe, os.X_OK):
            sys.exit(f"{exe} is not built (bench/run.sh builds it)")
    for tool in PEERS + ("Xvfb", "pulseaudio", "pactl", "gst-inspect-1.0"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/deps.sh bench installs it)")
    ctx = Context()
    ctx.tmp = tempfile.mkdtemp(prefix="moviesaver-bench-")
    ctx.x = ctx.pulse = None
    data = {"settings": {"rounds": args.rounds, "cpu_window_s": args.window, "loop_watch_s": args.loop_seconds,
                         "regions": REGIONS, "screen": [WIDTH, HEIGHT], "quick": args.quick,
                         "sweep_sizes": args.sizes, "sweep_rounds": args.sweep_rounds,
                         "sweep_window_s": args.sweep_window, "first_extra": args.first_extra},
            "machine": machine(), "warmup": [], "main": [], "first": [], "loop": [], "sweep": []}
    results = os.path.join(args.out, "results.json")
    os.makedirs(args.out, exist_ok=True)
    started = time.monotonic()
    try:
        # Private copies (same file names, which give the program its title), so a rebuild while the
        # bench runs cannot change what is measured.
        ctx.movie_exe = os.path.join(ctx.tmp, "movie", "moviesaver")
        ctx.clip_exe = os.path.join(ctx.tmp, "clip", "moviesaver-clip")
        for source, copy in ((args.movie_exe, ctx.movie_exe), (args.clip_exe, ctx.clip_exe)):
            os.makedirs(os.path.dirname(copy))
            shutil.copy2(source, copy)
        # The peers play copies of the same stream moviesaver carries and writes out.
        ctx.movie = os.path.join(ctx.tmp, "movie.mpg")
        ctx.clip = os.path.join(ctx.tmp, "clip.mpg")
        shutil.copyfile(MOVIE, ctx.movie)
        shutil.copyfile(CLIP, ctx.clip)
        Watcher.build(ctx.tmp)
        data["machine"]["gst_blacklisted"] = fresh_registry(ctx)
        ctx.x = XServer()
        ctx.pulse = PulseServer()
        # One untimed start each: page cache, GStreamer's plugin registry, font caches.
        for name in args.players:
            print(f"warm-up {name}", flush=True)
            data["warmup"].append(main_run(ctx, name, 2, compare_file=True))
        for r in range(args.rounds):
            order = args.players[r % len(args.players):] + args.players[:r % len(args.players)]
            for name in order:
                result = main_run(ctx, name, args.window)
                result["round"] = r
                data["main"].append(result)
                print(f"round {r + 1}/{args.rounds} {name:13} first {fmt(result.get('first_frame_s'), 1000)} ms"
                      f"  cpu {fmt(result.get('cpu_per_s'), 1, 3)} s/s  hwm {fmt(result.get('vm_hwm_mib'))} MiB"
                      f"  exit {fmt(result.get('exit_s'), 1000)} ms {result.get('error', '')}", flush=True)
                save(results, data)
            # More launches for the first picture alone: its spread is wide, and its median is judged.
            for _ in range(args.first_extra):
                for name in order:
                    result = main_run(ctx, name, None)
                    result["round"] = r
                    data["first"].append(result)
                print(f"round {r + 1}/{args.rounds} first pictures " + "  ".join(
                    f"{res['player']} {fmt(res.get('first_frame_s'), 1000)}" for res in data["first"][-len(order):]),
                    flush=True)
                save(results, data)
            for name in order:
                result = loop_run(ctx, name, args.loop_seconds)
                result["round"] = r
                data["loop"].append(result)
                gaps = ", ".join(fmt(g, 1000) for g in result.get("loop_gaps_s", []))
                print(f"round {r + 1}/{args.rounds} {name:13} loop gaps [{gaps}] ms "
                      f"({result.get('pictures_first_pass')} pictures in pass 1) {result.get('error', '')}",
                      flush=True)
                save(results, data)
        sweep(ctx, args, data, results)
    finally:
        if ctx.pulse:
            ctx.pulse.close()
        if ctx.x:
            ctx.x.close()
        shutil.rmtree(ctx.tmp, ignore_errors=True)
    data["machine"]["load_after"] = os.getloadavg()
    data["duration_s"] = time.monotonic() - started
    save(results, data)
    return data


def sweep(ctx, args, data, results):
    """CPU and memory while playing on screens of other sizes, each on an Xvfb of its own; the rounds
    go over every size in turn, the starting player rotating as in the main rounds."""
    for r in range(args.sweep_rounds):
        for width, height in args.sizes:
            ctx.x.close()
            ctx.x = None
            ctx.x = XServer(width, height)
            order = args.players[r % len(args.players):] + args.players[:r % len(args.players)]
            for name in order:
                result = main_run(ctx, name, args.sweep_window)
                result.update({"round": r, "screen": [width, height]})
                # The per-run trace of the first look is of no use here.
                result.pop("poll", None)
                data["sweep"].append(result)
                print(f"sweep {r + 1}/{args.sweep_rounds} {width}x{height} {name:13}"
                      f" cpu {fmt(result.get('cpu_per_s'), 1, 3)} s/s"
                      f"  with servers {fmt(cpu_all(result), 1, 3)} s/s  hwm {fmt(result.get('vm_hwm_mib'))} MiB"
                      f" {result.get('error', '')}", flush=True)
                save(results, data)


def cpu_all(result):
    """The player's CPU plus that of the X and sound servers over the same window."""
    if "cpu_per_s" not in result:
        return None
    return result["cpu_per_s"] + sum(result["server_cpu_per_s"].values())


def fmt(value, scale=1.0, digits=0):
    if value is None:
        return "–"
    return f"{value * scale:.{digits}f}"


# --- report ----------------------------------------------------------------------------------------
# (key, title, unit, scale from stored units, digits)
FIGURES = [
    ("first_frame", "Launch → first movie picture", "ms", 1000, 0),
    ("cpu", "CPU while playing", "CPU s per s", 1, 3),
    ("cpu_all", "CPU incl. X and sound server", "CPU s per s", 1, 3),
    ("memory", "Peak resident memory (VmHWM)", "MiB", 1, 1),
    ("loop_gap", "Loop point: last → first picture", "ms", 1000, 0),
    ("exit", "Key press → process gone", "ms", 1000, 0),
]


def samples(data):
    """figure -> player -> list of values in stored units."""
    out = {key: {p: [] for p in PLAYERS} for key, *_ in FIGURES}
    out["file_created"] = {"moviesaver": []}
    out["file_written"] = {"moviesaver": []}
    out["file_write_duration"] = {"moviesaver": []}
    out["file_renamed"] = {"moviesaver": []}
    for r in data["main"]:
        p = r["player"]
        if "first_frame_s" in r:
            out["first_frame"][p].append(r["first_frame_s"])
        if "cpu_per_s" in r:
            out["cpu"][p].append(r["cpu_per_s"])
            out["cpu_all"][p].append(cpu_all(r))
            out["memory"][p].append(r["vm_hwm_mib"])
        if r.get("exit_s") is not None:
            out["exit"][p].append(r["exit_s"])
        wf = r.get("working_file")
        if wf:
            for key, field in (("file_created", "created_s"), ("file_written", "written_s"),
                               ("file_renamed", "renamed_s"), ("file_write_duration", "write_duration_s")):
                if wf.get(field) is not None:
                    out[key]["moviesaver"].append(wf[field])
    for r in data.get("first", []):
        if "first_frame_s" in r:
            out["first_frame"][r["player"]].append(r["first_frame_s"])
    for r in data["loop"]:
        p = r["player"]
        out["loop_gap"][p] += r.get("loop_gaps_s", [])
        if r.get("exit_s_clip") is not None:
            out["exit"][p].append(r["exit_s_clip"])
    return out


def summary(values):
    if not values:
        return None
    v = sorted(values)
    q = statistics.quantiles(v, n=4, method="inclusive") if len(v) > 1 else [v[0]] * 3
    return {"n": len(v), "median": statistics.median(v), "min": v[0], "max": v[-1], "q1": q[0], "q3": q[2]}


def cell(s, scale, digits):
    if not s:
        return "–"
    return (f"**{s['median'] * scale:.{digits}f}** ({s['min'] * scale:.{digits}f}–{s['max'] * scale:.{digits}f},"
            f" n={s['n']})")


def best_peer(stats, key):
    peers = [(stats[key][p]["median"], p) for p in PEERS if stats[key].get(p)]
    return min(peers) if peers else (None, None)


def report(data, out_dir):
    # The loop analysis is redone from the kept picture changes, so a report can be rewritten with it.
    for r in data["loop"]:
        if "events" in r:
            r.update(analyse_loop([tuple(e) for e in r["events"]]))
    values = samples(data)
    stats = {key: {p: summary(v) for p, v in per.items()} for key, per in values.items()}
    m = data["machine"]
    lines = ["# moviesaver against gst-play-1.0, ffplay and mpv", ""]
    lines += [f"Run on {m['date']}, {data['settings']['rounds']} interleaved rounds"
              f"{' (quick smoke run)' if data['settings']['quick'] else ''}, {data.get('duration_s', 0) / 60:.1f}"
              f" minutes. Generated by `bench/run.sh`; raw numbers in `results.json` beside it (not tracked).", ""]
    lines += ["| Machine | |", "|---|---|",
              f"| CPU | {m['cpu']}, {m['cores']} cores |", f"| Memory | {m['memory_gib']} GiB |",
              f"| OS / kernel | {m['os']} / {m['kernel']} |",
              f"| GStreamer (moviesaver, gst-play-1.0) | {m['gstreamer']} "
              f"(gstreamer1.0-plugins-base-apps {m['gst-play-1.0']}) |",
              f"| ffplay | {m['ffmpeg']}, SDL2 {m['sdl2']} |", f"| mpv | {m['mpv']} |",
              f"| Xvfb / PulseAudio | {m['xvfb']} / {m['pulseaudio']} |",
              f"| moviesaver | {m['moviesaver']} |",
              f"| GStreamer plugin registry | scanned afresh for this run (moviesaver and gst-play-1.0 use it);"
              f" plugins it blacklisted: {', '.join(m['gst_blacklisted']) if m.get('gst_blacklisted') else 'none'} |",
              f"| Load average before / after | {' '.join(f'{v:.2f}' for v in m['load_before'])} / "
              f"{' '.join(f'{v:.2f}' for v in m.get('load_after', ()))} |", ""]

    lines += ["## Results", "",
              "Median **bold**, then (min–max, number of samples). Lower is better everywhere. The last column"
              " is moviesaver's median over the best peer's median.", ""]
    lines += ["| Figure | unit | " + " | ".join(PLAYERS) + " | moviesaver ÷ best peer |",
              "|---|---|" + "---|" * len(PLAYERS) + "---|"]
    for key, title, unit, scale, digits in FIGURES:
        best, who = best_peer(stats, key)
        ours = stats[key]["moviesaver"]
        ratio = f"{ours['median'] / best:.2f} (vs {who})" if ours and best else "–"
        lines.append(f"| {title} | {unit} | " + " | ".join(cell(stats[key][p], scale, digits) for p in PLAYERS)
                     + f" | {ratio} |")
    lines.append("")
    lines += ["A loop-point figure under 40 ms means the player took the last picture down early (see the"
              " pass lengths under Loop details); over 40 ms, the loop adds a pause.", ""]
    lines += ["moviesaver's working file (launch → event, from inotify in the watched directory):", "",
              "| | ms |", "|---|---|",
              f"| launch → `tovan.mpg.XXXXXX` created | {cell(stats['file_created']['moviesaver'], 1000, 1)} |",
              f"| launch → `tovan.mpg.XXXXXX` closed after writing | "
              f"{cell(stats['file_written']['moviesaver'], 1000, 1)} |",
              f"| launch → renamed to `tovan.mpg` | {cell(stats['file_renamed']['moviesaver'], 1000, 1)} |",
              f"| created → closed (the write itself) | "
              f"{cell(stats['file_write_duration']['moviesaver'], 1000, 1)} |", ""]
    files = [r["working_file"] for r in data["main"] if r.get("working_file")]
    if files:
        full = sum(1 for f in files if f.get("full_size"))
        removed = sum(1 for f in files if f.get("removed"))
        others = sorted({n for f in files for n in f.get("other_names", [])})
        lines += [f"In {full} of {len(files)} runs `tovan.mpg` had the movie's full size after the rename; it was"
                  f" gone after the quit key in {removed}; other names seen in the directory:"
                  f" {', '.join(f'`{n}`' for n in others) if others else 'none'}.", ""]
    iqr = ["IQR (interquartile range) of the same samples:", "",
           "| Figure | " + " | ".join(PLAYERS) + " |", "|---|" + "---|" * len(PLAYERS)]
    for key, title, unit, scale, digits in FIGURES:
        row = []
        for p in PLAYERS:
            s = stats[key][p]
            row.append(f"{s['q1'] * scale:.{digits}f}–{s['q3'] * scale:.{digits}f}" if s else "–")
        iqr.append(f"| {title} ({unit}) | " + " | ".join(row) + " |")
    lines += iqr + ["", "![medians with min–max bars and every sample](report.png)", ""]

    sweep_values = sweep_samples(data)
    sweep_stats = {size: {key: {p: summary(v) for p, v in per.items()} for key, per in figures.items()}
                   for size, figures in sweep_values.items()}
    if sweep_stats:
        lines += sweep_section(data, sweep_stats)
        sweep_chart(sweep_values, sweep_stats, os.path.join(out_dir, "sweep.png"))

    # Targets.
    lines += ["## Targets", "", "| Target | moviesaver | threshold | |", "|---|---|---|---|"]
    targets = []

    def target(label, key, threshold, scale, unit, digits, figures=stats):
        ours = figures[key]["moviesaver"]
        if not ours or threshold is None:
            targets.append((label, "–", "–", "not measured"))
            return
        met = ours["median"] <= threshold
        targets.append((label, f"{ours['median'] * scale:.{digits}f} {unit} (worst {ours['max'] * scale:.{digits}f})",
                        f"≤ {threshold * scale:.{digits}f} {unit}", "**met**" if met else "**not met**"))

    best, who = best_peer(stats, "first_frame")
    target(f"First picture ≤ half the fastest peer's ({who})", "first_frame", best and best / 2, 1000, "ms", 0)
    best, who = best_peer(stats, "cpu")
    target(f"CPU while playing ≤ half the lowest peer's ({who})", "cpu", best and best / 2, 1, "s/s", 3)
    best, who = best_peer(stats, "memory")
    target(f"Peak memory ≤ 60% of the lowest peer's ({who})", "memory", best and best * 0.6, 1, "MiB", 1)
    target("Loop gap ≤ 40 ms", "loop_gap", 0.040, 1000, "ms", 0)
    target("Exit ≤ 100 ms after the key", "exit", 0.100, 1000, "ms", 0)
    for size, figures in sorted(sweep_stats.items(), key=lambda kv: kv[0][0] * kv[0][1]):
        best, who = best_peer(figures, "cpu")
        target(f"CPU while playing ≤ half the lowest peer's at {size[0]}×{size[1]} ({who}, sweep)", "cpu",
               best and best / 2, 1, "s/s", 3, figures)
    for row in targets:
        lines.append("| " + " | ".join(row) + " |")
    lines += ["", "Each target is judged on moviesaver's median; its worst sample is shown beside it.", ""]

    lines += method_section(data)
    with open(os.path.join(out_dir, "report.md"), "w") as f:
        f.write("\n".join(lines))
    chart(values, stats, os.path.join(out_dir, "report.png"))


# (key, title, unit, digits) of the sweep's figures
SWEEP_FIGURES = [
    ("cpu", "CPU while playing", "CPU s per s", 3),
    ("cpu_all", "CPU incl. X and sound server", "CPU s per s", 3),
    ("memory", "Peak resident memory (VmHWM)", "MiB", 1),
]


def sweep_samples(data):
    """(width, height) -> figure -> player -> values."""
    out = {}
    for r in data.get("sweep", []):
        if "cpu_per_s" not in r:
            continue
        figures = out.setdefault(tuple(r["screen"]), {key: {p: [] for p in PLAYERS} for key, *_ in SWEEP_FIGURES})
        figures["cpu"][r["player"]].append(r["cpu_per_s"])
        figures["cpu_all"][r["player"]].append(cpu_all(r))
        figures["memory"][r["player"]].append(r["vm_hwm_mib"])
    return out


def growth(points):
    """Least-squares line through (megapixels, value) points: (value at no pixels, value per megapixel)."""
    if len(points) < 2:
        return None
    mx = statistics.fmean(x for x, _ in points)
    my = statistics.fmean(y for _, y in points)
    sxx = sum((x - mx) ** 2 for x, _ in points)
    if sxx == 0:
        return None
    slope = sum((x - mx) * (y - my) for x, y in points) / sxx
    return my - slope * mx, slope


def sweep_section(data, sweep_stats):
    s = data["settings"]
    sizes = sorted(sweep_stats, key=lambda size: size[0] * size[1])
    lines = ["## Screen sizes", "",
             f"CPU and peak memory while playing the movie on screens of {len(sizes)} sizes, each on an Xvfb of"
             f" that size, {s.get('sweep_rounds')} round{'s' if s.get('sweep_rounds') != 1 else ''} over every size and"
             " player (the starting player rotating),"
             f" each run measured like the main runs over {s.get('sweep_window_s')} s from the first picture."
             " moviesaver's panel is the middle 3/4 × 3/4 of the screen; the peers fill the screen's height with"
             " the picture's 4:3 shape. Median **bold**, then (min–max, samples).", "",
             "| Screen | megapixels (moviesaver's panel) | Figure | " + " | ".join(PLAYERS)
             + " | moviesaver ÷ lowest peer |",
             "|---|---|---|" + "---|" * len(PLAYERS) + "---|"]
    for size in sizes:
        w, h = size
        panel = (w * 3 // 4) * (h * 3 // 4)
        for key, title, unit, digits in SWEEP_FIGURES:
            figure = sweep_stats[size][key]
            best, who = best_peer(sweep_stats[size], key)
            ours = figure["moviesaver"]
            ratio = f"{ours['median'] / best:.2f} (vs {who})" if ours and best else "–"
            lines.append(f"| {w}×{h} | {w * h / 1e6:.2f} ({panel / 1e6:.2f}) | {title} ({unit}) | "
                         + " | ".join(cell(figure[p], 1, digits) for p in PLAYERS) + f" | {ratio} |")
    lines += ["", "How each figure grows with the screen: a least-squares line through the medians, as the"
              " figure with no pixels (the fixed part) and what each further megapixel of screen adds.", "",
              "| Figure | " + " | ".join(f"{p}: fixed + per megapixel" for p in PLAYERS) + " |",
              "|---|" + "---|" * len(PLAYERS)]
    for key, title, unit, digits in SWEEP_FIGURES:
        row = []
        for p in PLAYERS:
            points = [(w * h / 1e6, sweep_stats[(w, h)][key][p]["median"]) for w, h in sizes
                      if sweep_stats[(w, h)][key][p]]
            line = growth(points)
            row.append(f"{line[0]:.{digits}f} + {line[1]:.{digits}f}/MP" if line else "–")
        lines.append(f"| {title} ({unit}) | " + " | ".join(row) + " |")
    errors = [f"- {r['player']} at {r['screen'][0]}×{r['screen'][1]} round {r.get('round')}: {r['error']}"
              for r in data.get("sweep", []) if r.get("error")]
    lines += ["", "![figures against the screen's pixel count](sweep.png)", ""]
    if errors:
        lines += ["Sweep runs that gave no figures:", "", *errors, ""]
    return lines


def sweep_chart(values, stats, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    colours = {"moviesaver": "#d9534f", "gst-play-1.0": "#5b8def", "ffplay": "#4caf50", "mpv": "#9c6ade"}
    sizes = sorted(stats, key=lambda size: size[0] * size[1])
    fig, axes = plt.subplots(1, len(SWEEP_FIGURES), figsize=(15, 4.8))
    for ax, (key, title, unit, digits) in zip(axes, SWEEP_FIGURES):
        for p in PLAYERS:
            xs, meds, lows, highs = [], [], [], []
            for w, h in sizes:
                st = stats[(w, h)][key][p]
                if not st:
                    continue
                xs.append(w * h / 1e6)
                meds.append(st["median"])
                lows.append(st["median"] - st["min"])
                highs.append(st["max"] - st["median"])
            if xs:
                ax.errorbar(xs, meds, yerr=[lows, highs], marker="o", capsize=3, color=colours[p], label=p)
        if key == "cpu":
            # The target: half the lowest peer's median at each size.
            xs, limits = [], []
            for w, h in sizes:
                best, _ = best_peer(stats[(w, h)], key)
                if best:
                    xs.append(w * h / 1e6)
                    limits.append(best / 2)
            ax.plot(xs, limits, color="#d9534f", linestyle="--", linewidth=1, label="target (½ lowest peer)")
        ax.set_xticks([w * h / 1e6 for w, h in sizes], [f"{w}×{h}" for w, h in sizes], fontsize=7, rotation=40,
                      ha="right")
        ax.set_xlim(0, max(w * h for w, h in sizes) / 1e6 * 1.05)
        ax.set_xlabel("screen (placed by its pixel count)")
        ax.set_ylabel(unit)
        ax.set_ylim(bottom=0)
        ax.set_title(title, fontsize=10)
        ax.legend(fontsize=7)
    fig.suptitle("Cost against the screen's pixel count — medians, min–max bars (lower is better)")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def poll_summary(data, kind):
    polls = [r["poll"] for r in data[kind] if r.get("poll")]
    if not polls:
        return "–"
    mean = statistics.median(p["mean_us"] for p in polls) / 1000
    p99 = statistics.median(p["p99_us"] for p in polls) / 1000
    worst = max(p["max_us"] for p in polls) / 1000
    return f"median spacing {mean:.2f} ms, 99th percentile {p99:.2f} ms, longest {worst:.1f} ms"


def method_section(data):
    s = data["settings"]
    loops = data["loop"]
    loop_notes = ["| Player | loop points (runs) | pictures seen in pass 1 (clip has 75) | picture changes per s"
                  " (25 when none is dropped), median | longest hold from the first loop point on, median ms"
                  " | last → first picture,"
                  " median ms | longest hold within ±4 pictures, median ms | pass start → next pass start,"
                  " median s | loop points with pictures skipped | with black/other pictures between |",
                  "|---|---|---|---|---|---|---|---|---|---|"]
    for p in PLAYERS:
        runs = [r for r in loops if r["player"] == p]
        passes = sorted({r.get("pictures_first_pass") for r in runs if r.get("pictures_first_pass")})
        details = [d for r in runs for d in r.get("loop_details", [])]
        periods = [v for r in runs for v in r.get("loop_periods_s", [])]
        skipped = sum(1 for r in runs for d in r.get("loop_details", [])
                      if d["to_place"] != 0 or d["from_place"] < r["pictures_first_pass"] - 1)
        between = sum(1 for d in details if d["black_changes"] or d["other_changes"])

        def med(vals, scale, digits):
            return f"{statistics.median(vals) * scale:.{digits}f}" if vals else "–"
        rates = [r["pictures_per_s"] for r in runs if r.get("pictures_per_s")]
        loop_notes.append(f"| {p} | {len(details)} ({len(runs)}) | {', '.join(map(str, passes)) or '–'} |"
                          f" {med(rates, 1, 1)} |"
                          f" {med([r['longest_hold_s'] for r in runs if r.get('longest_hold_s')], 1000, 0)} |"
                          f" {med([d['gap_s'] for d in details], 1000, 0)} |"
                          f" {med([d['longest_hold_s'] for d in details], 1000, 0)} | {med(periods, 1, 3)} |"
                          f" {skipped} | {between} |")
    loop_errors = [f"- {r['player']} round {r.get('round')}: {r.get('error') or r.get('loop_error')}"
                   for r in loops if r.get("error") or r.get("loop_error")]
    if loop_errors:
        loop_notes += [""] + loop_errors
    main_errors = [f"- {r['player']} round {r.get('round', 'warm-up')}: {r['error']}"
                   for r in data["main"] if r.get("error")]
    same = [r["working_file"].get("same_as_peers_file") for r in data["warmup"] if r.get("working_file")]
    same_text = {True: "byte for byte the same as", False: "DIFFERENT from"}.get(same[0] if same else None,
                                                                              "not compared with")
    sound = {p: sorted({r.get("sound_streams") for r in data["main"] if r["player"] == p}) for p in PLAYERS}
    return [
        "## How each figure is measured", "",
        f"All players run one after another on a private Xvfb ({s['screen'][0]}×{s['screen'][1]}×24, no window"
        " manager) with sound to a private PulseAudio null sink. Each round runs every player once for the"
        " movie figures and once for the loop figures; the starting player rotates from round to round."
        " Before the rounds every player is started once untimed (page cache, GStreamer registry)."
        f" The peers play a copy of `resources/movie.mpg` (and `clip.mpg`); in the warm-up it was found"
        f" {same_text} the `tovan.mpg` moviesaver wrote.", "",
        "- **Launch → first movie picture**: a small C client (`bench/xwatch.c`, compiled on the fly) grabs"
        " five 32×32 areas around the middle of the screen with MIT-SHM about once a millisecond and reports"
        " the first look at which most of them are not black. Time 0 is just before the player is spawned."
        f" Look spacing: {poll_summary(data, 'main')}; a picture is seen at most one spacing late. The"
        " longest spacings are the watcher waiting for a core on this 2-core machine. Besides the movie run"
        f" of each round, every player is launched {s.get('first_extra', 0)} more"
        f" time{'s' if s.get('first_extra', 0) != 1 else ''} per round for this"
        " figure alone (ended once its picture shows), in the same rotating order: a single launch varies"
        " by a third, and the target is judged on the median.",
        "- **CPU while playing**: utime+stime (plus reaped children) of the player's process tree from"
        f" /proc/PID/stat, over {s['cpu_window_s']} s starting at the first picture, divided by the wall time"
        " (1.0 = one core busy). Tick resolution 10 ms, i.e. < 0.001 s/s over the window. The 'incl. X and"
        " sound server' row adds the Xvfb and PulseAudio processes' CPU over the same window, since putting"
        " pixels on the screen and mixing sound are paid there.",
        "- **Peak resident memory**: sum of VmHWM from /proc/PID/status over the process tree at the end of"
        " the CPU window (the same figure as the largest RSS sampled every 0.5 s, which is also kept).",
        "- **Loop gap**: each player plays the 3-second clip (75 pictures) on a loop while the watcher records"
        f" every change of a {STRIP[2]}×{STRIP[3]} strip across the middle of the screen (grabbed in one"
        f" request, so a look never mixes two pictures) for {s['loop_watch_s']} s"
        f" (look spacing: {poll_summary(data, 'loop')})."
        " A player draws the same decoded picture to the same pixels on every pass, so the pixel hashes of"
        " the first pass give every picture its place in the clip; a change back to a picture near the start"
        " is a loop point, and the gap is the time from the appearance of the last picture before it to that"
        " change. A seamless loop shows 40 ms here (the last picture stays up for one picture period), so"
        " the excess over 40 ms is the stall the loop adds. moviesaver plays its clip build"
        " (`moviesaver-clip`); the peers use their own loop option on the same file (see below).",
        "- **Key press → process gone**: an XTest key press of `q` (press and release, then XSync), or for"
        " gst-play-1.0 a `q` written to its terminal; the end is taken from a pidfd becoming readable"
        " (sub-millisecond). Samples from the movie runs and from the clip runs are pooled.",
        "- **Working file** (moviesaver only): inotify on the run's empty working directory, read by the"
        " watcher at every look (so within one look spacing). The movie is written into a new file beside"
        " the name (`tovan.mpg.XXXXXX`), which is renamed over `tovan.mpg` once complete: IN_CREATE and the"
        " last IN_CLOSE_WRITE of that file and the IN_MOVED_TO of `tovan.mpg`, timed from the launch; the"
        " file's size is checked against the movie afterwards.", "",
        "## How each player is run and ended", "",
        "- **moviesaver**: `moviesaver` (movie) or `tests/moviesaver-clip` (loop) from the Release build"
        " `bench/run.sh` makes in `build-bench/`, copied aside for the run, no arguments, in a fresh empty"
        " directory; ended by the `q` key like any key.",
        "- **gst-play-1.0** (1.22 has neither a loop nor a full-screen option): `gst-play-1.0 -q"
        " --audiosink=pulsesink --videosink='videoconvert ! videoscale ! video/x-raw,width=1920,height=1080 !"
        " ximagesink' FILE FILE …` — the loop is a playlist of the same file repeated (200 entries for the"
        " clip), each entry a fresh start of the stream (with `--gapless` it froze on the last picture of"
        " the first pass and no longer answered `q`, so it is left off); the picture is scaled to the screen size"
        " (letterboxed) in a"
        " screen-sized window, not a full-screen one. It ignores keys in its video window, so it is ended by"
        " `q` on its terminal (a pty).",
        "- **ffplay**: `ffplay -fs -noborder -left 0 -top 0 -x 1920 -y 1080 -loop 0 -nostats FILE` with"
        " `SDL_RENDER_DRIVER=software` and `SDL_AUDIODRIVER=pulseaudio`. Without a window manager `-fs`"
        " leaves a 384×288 window, so the window is given the screen's size. Ended by the `q` key.",
        "- **mpv**: `mpv --no-config --really-quiet --fs --vo=x11 --ao=pulse --loop-file=inf FILE`; ended by"
        " the `q` key.", "",
        "## Fairness notes", "",
        "- moviesaver stretches the picture over a 1440×810 panel (3/4 of the screen); the peers scale it to"
        " the full screen height with its aspect kept (about 1441×1080 of picture in a 1920×1080 window), so"
        " they scale and put about a third more pixels per picture.",
        "- The peers scale each picture themselves and draw it through plain X11 shared-memory images"
        " (gst-play-1.0 via ximagesink, mpv via `--vo=x11`, ffplay via SDL's software renderer). Xvfb has no"
        " GPU; the peers' default OpenGL outputs would run on Mesa's software rasteriser here, which is not"
        " what they do on a real desktop. moviesaver hands the X server the picture at the movie's size"
        " (352×288, shared memory) and has it stretched with RENDER, which a desktop's X server does on the"
        " graphics card; Xvfb does it on the CPU, so that cost moves from moviesaver's own figure to the X"
        " server's. The 'incl. X and sound server' rows count it either way.",
        "- The X display number is below 10 because mpv treats `:10` and up as a remote display and"
        " disables shared memory.",
        "- ffplay probes up to 5 s of the stream before showing anything (its default analyse duration);"
        " that is part of its first-picture time as a user would see it.",
        "- Figures are taken on a shared 2-core machine; the load averages above show what else was"
        " running. Interleaving the players spreads that noise over all of them.",
        "- Sound: every player's sound went to the null sink; sound streams seen there at the end of each"
        " movie run: "
        + ", ".join(f"{p} {'/'.join(map(str, v))}" for p, v in sound.items()) + ".", "",
        "## Loop details", "",
        "The pass length (from one pass's first picture to the next one's; 3.000 s when nothing is lost or"
        " cut) and the longest hold catch pauses that do not sit exactly at the loop point, and a short"
        " gap that comes from cutting the last picture short. Pictures skipped means the loop point went"
        " from an earlier than last picture, or to a later than first one.", "", *loop_notes, "",
        *(["## Errors", "", *main_errors, ""] if main_errors else []),
    ]


def chart(values, stats, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 3, figsize=(15, 8.5))
    colours = {"moviesaver": "#d9534f", "gst-play-1.0": "#5b8def", "ffplay": "#4caf50", "mpv": "#9c6ade"}
    for ax, (key, title, unit, scale, digits) in zip(axes.flat, FIGURES):
        for i, p in enumerate(PLAYERS):
            s = stats[key][p]
            if not s:
                continue
            med = s["median"] * scale
            ax.bar(i, med, color=colours[p], alpha=0.75,
                   yerr=[[med - s["min"] * scale], [s["max"] * scale - med]], capsize=4)
            xs = [i + (j % 7 - 3) * 0.04 for j in range(len(values[key][p]))]
            ax.scatter(xs, [v * scale for v in values[key][p]], s=8, color="black", zorder=3)
            # Beside the whisker, so neither hides the other.
            ax.annotate(f"{med:.{digits}f}", (i - 0.38, med), ha="left", va="bottom", fontsize=8,
                        xytext=(0, 2), textcoords="offset points",
                        bbox={"boxstyle": "round,pad=0.15", "fc": "white", "ec": "none", "alpha": 0.8})
        limit = {"loop_gap": 0.040, "exit": 0.100}.get(key)
        best, _ = best_peer(stats, key)
        if key in ("first_frame", "cpu") and best:
            limit = best / 2
        if key == "memory" and best:
            limit = best * 0.6
        if limit:
            ax.axhline(limit * scale, color="#d9534f", linestyle="--", linewidth=1)
            ax.annotate("target", (len(PLAYERS) - 0.5, limit * scale), ha="right", va="bottom", fontsize=8,
                        color="#d9534f")
        ax.set_xticks(range(len(PLAYERS)), PLAYERS, fontsize=8)
        ax.set_title(title, fontsize=10)
        ax.set_ylabel(unit)
    fig.suptitle("moviesaver vs peers — median bars, min–max whiskers, dots = samples (lower is better)")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def screen_sizes(text):
    try:
        sizes = [tuple(int(v) for v in item.lower().split("x")) for item in text.split(",") if item]
    except ValueError:
        sizes = []
    if not sizes or any(len(size) != 2 or min(size) < 64 for size in sizes):
        raise argparse.ArgumentTypeError(f"not a list of WIDTHxHEIGHT: {text!r}")
    return sizes


def interrupted(signum, frame):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds (default 5)")
    parser.add_argument("--window", type=float, default=30.0, help="seconds of playback for CPU (default 30)")
    parser.add_argument("--loop-seconds", type=float, default=9.5, help="seconds of clip watched per loop run")
    parser.add_argument("--quick", action="store_true", help="smoke run: 1 round, 5 s CPU window")
    parser.add_argument("--sizes", type=screen_sizes, default=list(SWEEP_SIZES),
                        help="screen sizes of the sweep, e.g. 1366x768,3840x2160 (default: 1366x768,1920x1080,"
                             "3840x2160)")
    parser.add_argument("--first-extra", type=int, default=3,
                        help="launches per player and round for the first picture alone (default 3)")
    parser.add_argument("--no-sweep", action="store_true", help="leave out the screen-size sweep")
    parser.add_argument("--sweep-rounds", type=int, default=3, help="rounds of the sweep (default 3)")
    parser.add_argument("--sweep-window", type=float, default=12.0,
                        help="seconds of playback for CPU in the sweep (default 12)")
    parser.add_argument("--build", default=os.environ.get("MOVIESAVER_BUILD", os.path.join(REPO, "build")))
    parser.add_argument("--out", default=os.path.join(HERE, "results"))
    parser.add_argument("--players", nargs="+", choices=PLAYERS, default=list(PLAYERS))
    parser.add_argument("--report-only", action="store_true", help="rewrite the report from results.json")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.window, args.loop_seconds = 1, 5.0, 8.0
        args.sweep_rounds, args.sweep_window, args.first_extra = 1, 4.0, 1
    if args.no_sweep:
        args.sweep_rounds = 0
    args.movie_exe = os.path.join(args.build, "moviesaver")
    args.clip_exe = os.path.join(args.build, "tests", "moviesaver-clip")

    if args.report_only:
        with open(os.path.join(args.out, "results.json")) as f:
            data = json.load(f)
    else:
        # SIGTERM/SIGHUP unwind like Ctrl-C, so every server and player is stopped on the way out.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, interrupted)
        data = measure(args)
    report(data, args.out)
    save(os.path.join(args.out, "results.json"), data)
    print(f"report written to {os.path.join(args.out, 'report.md')}")


if __name__ == "__main__":
    main()
