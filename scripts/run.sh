#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target moviesaver
exec build/moviesaver
