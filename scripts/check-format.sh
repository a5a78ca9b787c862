#!/usr/bin/env bash
# Checks every tracked C and C++ file against .clang-format without changing any; exits 1 and shows
# what clang-format would change where a file strays. `clang-format -i FILE` puts a file right.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format > /dev/null || { echo "check-format: clang-format is not installed (scripts/deps.sh test installs it)" >&2; exit 1; }
git ls-files -z -- '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror --
