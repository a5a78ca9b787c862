#!/usr/bin/env bash
# Installs the Debian packages moviesaver needs, only those still missing.
#   scripts/deps.sh run      building and running the player
#   scripts/deps.sh preview  run's, plus a virtual display and sound server to try it without one
#   scripts/deps.sh package  run's, plus what building the Debian package with its Windows programs
#                            takes: dpkg-dev, lintian and the mingw-w64 cross-compilers
#   scripts/deps.sh windows  run's, plus the cross-compilers that build the Windows program
#   scripts/deps.sh saver    run's, plus ffmpeg for scripts/make-saver.sh
#   scripts/deps.sh test     all of the above, plus what the test suite needs (64- and 32-bit Wine among it)
#   scripts/deps.sh bench    test's, plus the peer players the benchmark compares against
set -euo pipefail

run_pkgs=(
  g++ cmake make pkg-config python3
  libx11-dev libxext-dev libxrender-dev libxv-dev libxft-dev libxrandr-dev libxinerama-dev libfontconfig-dev
  libwayland-dev wayland-protocols libfreetype-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x gstreamer1.0-pulseaudio
  fonts-dejavu-core
)
# Making programs that carry a video of one's own (scripts/make-saver.sh): the converter.
saver_pkgs=(
  ffmpeg python3
)
preview_pkgs=(
  xvfb pulseaudio pulseaudio-utils python3 python3-xlib x11-utils
)
# The package: dpkg-shlibdeps finds the libraries it needs, and lintian checks it as Debian would.
package_pkgs=(
  dpkg-dev file lintian
)
windows_pkgs=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
)
# The tests run the 64-bit Windows build under Wine. Its X11 driver loads these X libraries when it
# starts, so they are listed here too; the host's GStreamer plugins above decode the movie for it.
wine_pkgs=(
  wine wine64
  libxcursor1 libxi6 libxrandr2 libxrender1 libxfixes3 libxinerama1 libxcomposite1 libxxf86vm1
)
test_pkgs=(
  "${preview_pkgs[@]}" "${package_pkgs[@]}" "${windows_pkgs[@]}" "${wine_pkgs[@]}" "${saver_pkgs[@]}"
  clang-format flake8 libxtst-dev libgtest-dev googletest python3-pytest util-linux valgrind man-db groff-base xscreensaver
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils openbox
  python3-gi gir1.2-gstreamer-1.0 bindfs
  sway weston grim wtype
)
# The shipped Windows program is 32-bit, so the tests run it under 32-bit Wine too: its own i386
# GStreamer plugins decode for it, and its X11 and sound drivers load the i386 libraries below.
wine32_pkgs=(
  wine32:i386
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-plugins-bad:i386
  gstreamer1.0-libav:i386
  libxcursor1:i386 libxi6:i386 libxrandr2:i386 libxrender1:i386 libxfixes3:i386 libxinerama1:i386
  libxcomposite1:i386 libxxf86vm1:i386 libpulse0:i386
)
bench_pkgs=(
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps ffmpeg mpv python3-matplotlib linux-perf gcc libxext-dev
)

want=("${run_pkgs[@]}")
wine32=no
case "${1:-run}" in
  run) ;;
  preview) want+=("${preview_pkgs[@]}") ;;
  package) want+=("${package_pkgs[@]}" "${windows_pkgs[@]}") ;;
  windows) want+=("${windows_pkgs[@]}") ;;
  saver) want+=("${saver_pkgs[@]}") ;;
  test) want+=("${test_pkgs[@]}"); wine32=yes ;;
  bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}"); wine32=yes ;;
  *) echo "usage: $0 run|preview|package|windows|saver|test|bench" >&2; exit 2 ;;
esac
# 32-bit Wine comes from the i386 architecture, which only an amd64 machine can add.
[ "$(dpkg --print-architecture)" = amd64 ] || wine32=no
[ "$wine32" = no ] || want+=("${wine32_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "$wine32" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  # Another install running on the machine holds the lock for a while: wait for it, do not fail.
  lock=(-o DPkg::Lock::Timeout=900)
  $sudo apt-get "${lock[@]}" update -qq
  $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$wine32" = yes ] || exit 0
# 32-bit Wine needs an emulator where the kernel refuses 32-bit programs.
exec "$(dirname "$0")/fetch-emulator.sh"
