#!/usr/bin/env bash
# Installs what is missing, builds the player and its test builds, and runs every test: first on
# the release build, then once more on a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (leaving out the long runs and valgrind, which the first pass covers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
pytest=(/usr/bin/python3 -m pytest -p no:cacheprovider -q)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure)

# The soak mostly waits on the clock, so it runs while the sanitizer build compiles.
MOVIESAVER_BUILD="$PWD/build" "${pytest[@]}" tests/e2e/test_soak.py > build/soak.log 2>&1 &
soak=$!
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMOVIESAVER_TESTS=ON -DMOVIESAVER_SANITIZE=address,undefined
cmake --build build-sanitize -j"$(nproc)"
soak_status=0
wait "$soak" || soak_status=$?
cat build/soak.log
[ "$soak_status" -eq 0 ] || exit "$soak_status"

MOVIESAVER_BUILD="$PWD/build" "${pytest[@]}" tests/e2e --deselect tests/e2e/test_soak.py "$@"

export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-sanitize && ctest --output-on-failure)
MOVIESAVER_BUILD="$PWD/build-sanitize" "${pytest[@]}" tests/e2e -m "not plain_build_only" "$@"
