#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it on the current display. Without a usable
# display it plays the player on a private virtual one instead and reports what it saw there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target fill-moviesaver

# Why DISPLAY cannot be used, or nothing when it can.
display_problem() {
  if [ -z "${DISPLAY:-}" ]; then
    echo "DISPLAY is not set"
  elif command -v xdpyinfo > /dev/null; then
    timeout 10 xdpyinfo > /dev/null 2>&1 || echo "cannot connect to DISPLAY=$DISPLAY"
  else
    # Without xdpyinfo: is anything listening where the display should be?
    local host="${DISPLAY%%:*}" number="${DISPLAY#*:}"
    number="${number%%.*}"
    if ! [[ "$number" =~ ^[0-9]+$ ]]; then
      echo "DISPLAY=$DISPLAY names no display"
    elif [ -z "$host" ] || [ "$host" = unix ]; then
      [ -S "/tmp/.X11-unix/X$number" ] || echo "cannot connect to DISPLAY=$DISPLAY"
    else
      timeout 5 bash -c "exec 3<>/dev/tcp/$host/$((6000 + number))" 2> /dev/null ||
        echo "cannot connect to DISPLAY=$DISPLAY"
    fi
  fi
}

problem="$(display_problem)"
[ -z "$problem" ] && exec build/moviesaver

echo "run.sh: $problem; playing moviesaver on a private virtual display instead"
scripts/deps.sh preview
exec /usr/bin/python3 scripts/preview.py build/moviesaver
