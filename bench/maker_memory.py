#!/usr/bin/python3
"""The maker's memory on a long video: make-saver's peak memory while it makes programs from a
30-minute 1080p video, at each size asked for.

The source is one minute of ffmpeg's test picture and a tone at 1920 x 1080, 30/s, at a small bit
rate, repeated 30 times without re-encoding. Each size's run is the whole of make-saver (probe,
conversion, layout, check, the Linux and, where built, the 32-bit Windows program filled and read
back), as scripts/make-saver.sh runs it; the maker's own peak (its Python process's largest resident
set, from the kernel's account at its end) is taken apart from its children's (ffmpeg's, the largest
of them). Writes bench/results/maker-memory.md and .json.

Usage: bench/maker_memory.py [--minutes 30] [--sizes 640x360,vcd] [--build build] [--source FILE]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MAKE_SAVER = os.path.join(REPO, "maker", "make_saver.py")
GOAL_MIB = 200

# make_saver.py run as its launcher runs it, with the kernel's account of its peak memory, and of its
# largest child's, written to the file named first.
RUNNER = """
import resource, runpy, sys
report, sys.argv = sys.argv[1], sys.argv[2:]
sys.path.insert(0, {resources!r})
code = 0
try:
    runpy.run_path(sys.argv[0], run_name="__main__")
except SystemExit as e:
    code = e.code
with open(report, "w") as f:
    f.write(f"{{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}} "
            f"{{resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}} {{code}}")
"""


def make_source(path, minutes):
    minute = path + ".minute.mp4"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60",
                    "-f", "lavfi", "-i", "sine=f=330:d=60:sample_rate=48000", "-c:v", "libx264", "-preset",
                    "ultrafast", "-b:v", "300k", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", minute],
                   check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", str(minutes - 1), "-i", minute,
                    "-c", "copy", path], check=True)
    os.unlink(minute)


def programs_folder(build, folder):
    """The prebuilt programs there are, where make-saver takes them from; the --for list."""
    os.makedirs(folder, exist_ok=True)
    found = {"moviesaver-template": os.path.join(build, "moviesaver-template"),
             "moviesaver-template-32.exe": os.path.join(os.path.dirname(build), "build-win32",
                                                        "moviesaver-template.exe")}
    targets = []
    for (name, path), target in zip(found.items(), ("linux", "windows")):
        if os.path.exists(path):
            os.symlink(path, os.path.join(folder, name))
            targets.append(target)
    return ",".join(targets)


def run(source, size, programs, targets, work):
    out, tmp = os.path.join(work, f"out-{size}"), os.path.join(work, f"tmp-{size}")
    os.mkdir(tmp)
    report = os.path.join(work, f"peak-{size}")
    env = dict(os.environ, MOVIESAVER_PROGRAMS=programs, TMPDIR=tmp)
    started = time.monotonic()
    r = subprocess.run(["/usr/bin/python3", "-E", "-s", "-c", RUNNER.format(resources=os.path.dirname(MAKE_SAVER)),
                        report, MAKE_SAVER, source, "-o", out, "--name", "long", "--for", targets, "--size", size],
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    seconds = time.monotonic() - started
    with open(report) as f:
        own, children, code = f.read().split()
    if r.returncode != 0 or code != "0":
        sys.exit(f"make-saver failed at --size {size}: {r.stderr}")
    movie = os.path.getsize(os.path.join(out, "long.mpg"))
    left = os.listdir(tmp)
    shutil.rmtree(out)
    shutil.rmtree(tmp)
    return dict(size=size, movie_bytes=movie, maker_peak_kib=int(own), child_peak_kib=int(children),
                seconds=round(seconds, 1), temporary_left=left, summary=r.stderr.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--minutes", type=int, default=30)
    ap.add_argument("--sizes", default="640x360,vcd")
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--source", help="a video of your own instead of the test picture")
    ap.add_argument("--out", default=os.path.join(HERE, "results"))
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="maker-memory-")
    try:
        source = args.source or os.path.join(work, "long.mp4")
        if not args.source:
            make_source(source, args.minutes)
        targets = programs_folder(os.path.abspath(args.build), os.path.join(work, "programs"))
        rows = [run(source, size, os.path.join(work, "programs"), targets, work) for size in args.sizes.split(",")]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    os.makedirs(args.out, exist_ok=True)
    what = args.source or f"{args.minutes} minutes of 1920 x 1080 at 30/s (ffmpeg's testsrc2, H.264 at 300 kbit/s)"
    with open(os.path.join(args.out, "maker-memory.json"), "w") as f:
        json.dump(dict(source=what, programs=targets, rows=rows), f, indent=2)
    lines = ["# The maker's memory on a long video", "",
             f"Source: {what}, with a tone. Programs made: {targets}. Peak memory is the largest resident set "
             f"(the kernel's account when the process ends): the maker's own Python process, and apart from it "
             f"the largest of its children (ffmpeg). The goal: the maker under {GOAL_MIB} MB whatever the movie's "
             f"length.", "",
             "| --size | movie (MB) | maker's peak (MB) | largest child's peak (MB) | whole run (s) | "
             "left in the temporary folder |",
             "|---|---|---|---|---|---|"]
    for row in rows:
        lines.append(f"| {row['size']} | {row['movie_bytes'] / 1e6:.0f} | {row['maker_peak_kib'] * 1024 / 1e6:.0f} | "
                     f"{row['child_peak_kib'] * 1024 / 1e6:.0f} | {row['seconds']:.0f} | "
                     f"{len(row['temporary_left'])} entries |")
    lines += ["", "What make-saver said at the end of each run:", ""] + [f"- {row['size']}: {row['summary']}"
                                                                         for row in rows]
    with open(os.path.join(args.out, "maker-memory.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
