#!/usr/bin/env bash
# Turns a video of your own into moviesaver programs that carry it, for Linux and Windows:
#   scripts/make-saver.sh VIDEO [-o DIR] [--name NAME] [--screen W:H] [--size WxH|vcd] [--for LIST] [--preview]
# It installs what it needs through scripts/deps.sh (ffmpeg, and the cross-compilers for Windows).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Debian's python3, which deps.sh installs (and the try-out's python3-xlib with it).
[ -x /usr/bin/python3 ] || "$here/deps.sh" run
exec /usr/bin/python3 "$here/make_saver.py" "$@"
