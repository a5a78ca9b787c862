#!/usr/bin/env bash
# Installs what is missing, builds the player and its test builds, and runs every test: first on
# the release build, then once more on a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (leaving out the long runs and valgrind, which the first pass covers). The Windows program is
# cross-built too, 32- and 64-bit, each with its test builds; its tests check both executables and
# run both under Wine (the 64-bit one natively, the 32-bit one, the shipped program, under 32-bit
# Wine, emulated where the kernel refuses 32-bit programs), beside the Linux passes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
# The lint and the C++ format first (.flake8, .clang-format): they take seconds, the build minutes.
flake8
scripts/check-format.sh
pytest=(/usr/bin/python3 -m pytest -p no:cacheprovider -q -rs --durations=15)

# The package and make-saver take the prebuilt Windows programs from the cross-builds below.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON -DMOVIESAVER_WINDOWS_BUILDS="$PWD/build-win32;$PWD/build-win64"
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure)

# The soak mostly waits on the clock, so it runs while the sanitizer build compiles.
MOVIESAVER_BUILD="$PWD/build" "${pytest[@]}" tests/e2e/test_soak.py > build/soak.log 2>&1 &
soak=$!
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMOVIESAVER_TESTS=ON -DMOVIESAVER_SANITIZE=address,undefined
cmake --build build-sanitize -j"$(nproc)"
cmake -S . -B build-win32 --toolchain cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON
cmake --build build-win32 -j"$(nproc)"
cmake -S . -B build-win64 --toolchain cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release -DMOVIESAVER_TESTS=ON
cmake --build build-win64 -j"$(nproc)"
soak_status=0
wait "$soak" || soak_status=$?
cat build/soak.log
[ "$soak_status" -eq 0 ] || exit "$soak_status"

builds=(MOVIESAVER_BUILD="$PWD/build" MOVIESAVER_WIN_BUILD="$PWD/build-win64" MOVIESAVER_WIN32_BUILD="$PWD/build-win32")
# The Windows programs' own tests mostly wait on Wine, so they run beside the Linux ones and the
# sanitizer pass; each test has X and sound servers of its own.
windows_tests=(tests/e2e/test_windows_*.py tests/e2e/test_windows32.py)
env "${builds[@]}" "${pytest[@]}" "${windows_tests[@]}" "$@" > build/windows-tests.log 2>&1 &
windows=$!
trap 'kill "$windows" 2> /dev/null || true' EXIT
finish_windows() {
  local status=0
  wait "$windows" || status=$?
  trap - EXIT
  [ "$status" -ne 5 ] || status=0 # pytest's "no tests collected": arguments that chose none of them
  echo "--- the Windows programs' tests (build/windows-tests.log):"
  cat build/windows-tests.log
  return "$status"
}
ignored=()
for f in "${windows_tests[@]}"; do ignored+=(--ignore="$f"); done
linux_status=0
env "${builds[@]}" "${pytest[@]}" tests/e2e --deselect tests/e2e/test_soak.py "${ignored[@]}" "$@" || linux_status=$?
if [ "$linux_status" -ne 0 ]; then
  finish_windows || true
  exit "$linux_status"
fi

export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
sanitize_status=0
(cd build-sanitize && ctest --output-on-failure) || sanitize_status=$?
[ "$sanitize_status" -ne 0 ] || MOVIESAVER_BUILD="$PWD/build-sanitize" "${pytest[@]}" tests/e2e \
  -m "not plain_build_only and not windows" "$@" || sanitize_status=$?
finish_windows
exit "$sanitize_status"
