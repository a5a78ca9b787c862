#!/usr/bin/env bash
# Turns a video of your own into moviesaver programs that carry it, for Linux and Windows:
#   scripts/make-saver.sh VIDEO [-o DIR] [--name NAME] [--screen W:H] [--size WxH|vcd] [--for LIST] [--preview]
# It installs what it needs through scripts/deps.sh (ffmpeg, and the cross-compilers for Windows),
# builds the programs without a movie in build/ once if they are missing, and puts the converted
# video into copies of them (maker/make_saver.py; installed, the same is `moviesaver-make`).
set -euo pipefail
# An interrupt before the maker has taken over still ends with one line.
trap 'echo "make-saver: interrupted; nothing was made" >&2; exit 130' INT
trap 'echo "make-saver: interrupted; nothing was made" >&2; exit 143' TERM
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
quiet() { "$@" > /dev/null 2>&1 < /dev/null; }
# deps.sh installs quietly, and a first install takes a minute or more: where one of the packages a
# step needs is missing, a line says what is being installed before it runs.
installing() {  # WHAT DEPS-ARGUMENT PACKAGE...
  local what="$1" set="$2" p
  shift 2
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed'; then
      echo "make-saver: installing $what (scripts/deps.sh $set; a minute or two) ..." >&2
      return
    fi
  done
}
# Debian's python3, which deps.sh installs (and the try-out's python3-xlib with it).
if [ ! -x /usr/bin/python3 ]; then
  installing "Python and what building the player needs" run python3 g++ cmake
  quiet "$here/deps.sh" run
fi
if ! { command -v ffmpeg && command -v ffprobe; } > /dev/null; then
  installing ffmpeg saver ffmpeg
  quiet "$here/deps.sh" saver || { echo "make-saver: could not install ffmpeg (scripts/deps.sh saver failed)" >&2; exit 1; }
fi
for arg in "$@"; do
  if [ "$arg" = --preview ]; then
    installing "what --preview needs (a virtual display and sound server)" preview xvfb pulseaudio python3-xlib x11-utils
    quiet "$here/deps.sh" preview || { echo "make-saver: could not install what --preview needs (scripts/deps.sh preview failed)" >&2; exit 1; }
  fi
done

# The prebuilt programs: build/moviesaver-template, and the Windows ones where mingw-w64 is there.
programs="${MOVIESAVER_PROGRAMS:-$repo/build}"
if [ -z "${MOVIESAVER_PROGRAMS:-}" ] && { [ ! -x "$programs/moviesaver-template" ] ||
    { [ -d "$programs/CMakeFiles/moviesaver-template-32.dir" ] && [ ! -f "$programs/moviesaver-template-32.exe" ]; }; }; then
  echo "make-saver: building the programs without a movie in $programs (once; a few minutes) ..." >&2
  installing "the compilers, for Linux and Windows" "run and windows" g++ cmake libgstreamer1.0-dev \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64
  quiet "$here/deps.sh" run && quiet "$here/deps.sh" windows || true
  mkdir -p "$programs"
  log="$programs/make-saver-build.log"
  if ! { cmake -S "$repo" -B "$programs" -DCMAKE_BUILD_TYPE=Release &&
         nice -n 10 cmake --build "$programs" -j"$(nproc)" --target moviesaver-template &&
         # The Windows ones where the configuration found the cross-compilers.
         { [ ! -d "$programs/CMakeFiles/moviesaver-template-32.dir" ] ||
           nice -n 10 cmake --build "$programs" -j"$(nproc)" --target moviesaver-template-32 moviesaver-template-64; }
       } > "$log" 2>&1 < /dev/null; then
    tail -n 15 "$log" >&2
    echo "make-saver: building the programs failed (the lines above are the end of $log)" >&2
    exit 1
  fi
fi
source "$here/moviesaver-make"
