#!/usr/bin/env bash
# Installs what is missing, builds the player and its test builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON ${MOVIESAVER_CMAKE_ARGS:-}
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure)
MOVIESAVER_BUILD="$PWD/build" /usr/bin/python3 -m pytest -p no:cacheprovider -q tests/e2e "$@"
