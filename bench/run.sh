#!/usr/bin/env bash
# Installs what is missing, builds the player and its clip build, and benchmarks them against
# gst-play-1.0, ffplay and mpv. The report lands in bench/results/. Arguments go to bench.py
# (e.g. --quick for a smoke run, --rounds N, --no-sweep to leave out the screen-size sweep,
# --sizes 1366x768,3840x2160 for other sizes). `bench/run.sh --own-movie [ARGS]` runs the own-movie
# part instead (bench/own_movie.py: make-saver's movie at each size, scored and played),
# `bench/run.sh --maker-memory [ARGS]` make-saver's peak memory on a 30-minute 1080p video
# (bench/maker_memory.py), `bench/run.sh --wayland [--rounds N]` the Wayland runs (bench/wayland.py),
# and `bench/run.sh --picture-cost [ARGS]` what showing the picture costs with the X server's work
# counted, against peers showing the same picture (bench/picture_cost.py), and `bench/run.sh --loop
# [ARGS]` the loop's seam in picture and sound against the peers, quiet and busy (bench/loop.py),
# `bench/run.sh --unseen [ARGS]` what it costs covered by a locker's window and how soon it moves once
# seen again, against the peers (bench/unseen.py), and `bench/run.sh --sound-in-step [ARGS]` the first
# pass's sound against its picture, on a running and a just-started sound sink, against the peers
# (bench/sound_in_step.py).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
# The benchmarks drive the player through the test harness, and make movies with the maker's tools.
export PYTHONPATH="$PWD/tests/e2e:$PWD/maker:$PWD/resources:$PWD/scripts"
if [ "${1:-}" = "--own-movie" ]; then
  shift
  exec /usr/bin/python3 bench/own_movie.py "$@"
fi
if [ "${1:-}" = "--maker-memory" ]; then
  shift
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON >/dev/null
  cmake --build build-bench -j"$(nproc)" --target moviesaver-template
  exec /usr/bin/python3 bench/maker_memory.py --build build-bench "$@"
fi
# On Wayland (bench/wayland.py): the peers on the same headless sway, the compositor's CPU counted.
if [ "${1:-}" = "--wayland" ]; then
  shift
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON >/dev/null
  cmake --build build-bench -j"$(nproc)" --target fill-moviesaver wayland_pointer
  exec /usr/bin/python3 bench/wayland.py --build build-bench "$@"
fi
if [ "${1:-}" = "--loop" ]; then
  shift
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON >/dev/null
  # With the Windows programs without a movie, which the maker fills in for the runs under Wine.
  cmake --build build-bench -j"$(nproc)" --target moviesaver-template moviesaver-template-32 moviesaver-template-64
  PYTHONPATH="$PYTHONPATH:$PWD/bench" exec /usr/bin/python3 bench/loop.py --build build-bench "$@"
fi
if [ "${1:-}" = "--sound-in-step" ]; then
  shift
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON >/dev/null
  cmake --build build-bench -j"$(nproc)" --target moviesaver-template
  PYTHONPATH="$PYTHONPATH:$PWD/bench" exec /usr/bin/python3 bench/sound_in_step.py --build build-bench "$@"
fi
# A build directory of its own, so a rebuild of build/ cannot swap the binaries mid-run.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target fill-moviesaver fill-moviesaver-clip
if [ "${1:-}" = "--picture-cost" ]; then
  shift
  PYTHONPATH="$PYTHONPATH:$PWD/bench" exec /usr/bin/python3 bench/picture_cost.py --build build-bench "$@"
fi
if [ "${1:-}" = "--unseen" ]; then
  shift
  PYTHONPATH="$PYTHONPATH:$PWD/bench" exec /usr/bin/python3 bench/unseen.py --build build-bench "$@"
fi
exec /usr/bin/python3 bench/bench.py --build build-bench "$@"
