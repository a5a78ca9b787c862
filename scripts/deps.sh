#!/usr/bin/env bash
# Installs the Debian packages moviesaver needs, only those still missing.
#   scripts/deps.sh run    building and running the player
#   scripts/deps.sh test   the above, plus what the test suite needs
#   scripts/deps.sh bench  the above, plus the peer players the benchmark compares against
set -euo pipefail

run_pkgs=(
  g++ cmake make pkg-config
  libx11-dev libxft-dev libxrandr-dev libfontconfig-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x gstreamer1.0-pulseaudio
  fonts-dejavu-core
)
test_pkgs=(
  xvfb pulseaudio pulseaudio-utils libxtst-dev libgtest-dev googletest
  python3 python3-pytest python3-xlib x11-utils util-linux valgrind
)
bench_pkgs=(
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps ffmpeg mpv python3-matplotlib linux-perf gcc libxext-dev
)

want=("${run_pkgs[@]}")
case "${1:-run}" in
  run) ;;
  test) want+=("${test_pkgs[@]}") ;;
  bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
