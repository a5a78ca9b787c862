#!/usr/bin/env bash
# Checks the C++ files changed since a commit (default: main) against .clang-format, without
# changing them; exits 1 and shows what clang-format would change where a file strays.
#   scripts/check-format.sh [BASE]
# The tree as a whole is not held to it yet: it was written before the file, and reformatting it
# in one go would touch every line others are editing.
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:-main}"
command -v clang-format > /dev/null || { echo "check-format: clang-format is not installed (scripts/deps.sh test installs it)" >&2; exit 1; }
files=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] && files+=("$f")
done < <(git diff -z --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || exit 0
clang-format --dry-run --Werror -- "${files[@]}"
