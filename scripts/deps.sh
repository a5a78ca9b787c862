#!/usr/bin/env bash
# Installs the Debian packages moviesaver needs, only those still missing.
#   scripts/deps.sh run      building and running the player
#   scripts/deps.sh preview  the above, plus a virtual display and sound server to try it without one
#   scripts/deps.sh package  the above, plus what building the Debian package takes
#   scripts/deps.sh windows  the above, plus the cross-compilers that build the Windows program
#   scripts/deps.sh saver    building and running the player, plus ffmpeg for scripts/make-saver.sh
#   scripts/deps.sh test     all of the above, plus what the test suite needs (64- and 32-bit Wine among it)
#   scripts/deps.sh bench    the above, plus the peer players the benchmark compares against
set -euo pipefail

run_pkgs=(
  g++ cmake make pkg-config python3
  libx11-dev libxext-dev libxrender-dev libxft-dev libxrandr-dev libxinerama-dev libfontconfig-dev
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
package_pkgs=(
  dpkg-dev file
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
  libxtst-dev libgtest-dev googletest python3-pytest util-linux valgrind man-db groff-base xscreensaver
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils openbox
  python3-gi gir1.2-gstreamer-1.0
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
  package) want+=("${package_pkgs[@]}") ;;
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
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$wine32" = yes ] || exit 0
# A kernel without 32-bit support refuses 32-bit Wine's loader ("Exec format error"). The tests then
# run it under QEMU's user-mode emulator, which they find in the build tree; nothing is installed for
# it. Bookworm's own QEMU 7.2 loses every 32-bit Wine process after a minute, so it comes from the
# release's backports (QEMU 10 there is linked statically, so the one file is enough), found at the
# address of the archive this machine already uses.
# MOVIESAVER_WIN32_EMULATE=1 takes the emulated way on a machine that does not need it.
emulator="${MOVIESAVER_EMULATOR_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/emulator}"
if [ -x "$emulator/qemu-i386" ] ||
   { [ "${MOVIESAVER_WIN32_EMULATE:-}" != 1 ] && /usr/lib/wine/wine --version >/dev/null 2>&1; }; then
  exit 0
fi

# The URI and keyring of the machine's own entry for its release, from deb822 or one-line sources.
release_archive() {
  local code=$1 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v code="$code" '
      function flush() {
        if (!done && types ~ /(^| )deb( |$)/ && tolower(enabled) != "no" && (" " suites " ") ~ (" " code " ")) {
          split(uris, u, " "); print u[1], signed; done = 1
        }
        types = uris = suites = signed = enabled = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[^ \t]/ {
        key = tolower($1); sub(/:$/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (key == "types") types = value; else if (key == "uris") uris = value
        else if (key == "suites") suites = value; else if (key == "signed-by") signed = value
        else if (key == "enabled") enabled = value
      }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v code="$code" '
      $1 != "deb" { next }
      {
        signed = ""; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        if ($(i + 1) == code) print $i, signed
      }' "$f"
  done
}

code="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
read -r uri keyring < <(release_archive "$code" | head -n 1) || true
if [ -z "${uri:-}" ]; then
  echo "deps.sh: no apt source for $code found, so no emulator for 32-bit Wine" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user must reach its files
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
# The release too, for one whose backports lack the package; the backports' one is preferred.
for suite in "$code" "$code-backports"; do
  echo "deb [arch=amd64${keyring:+ signed-by=$keyring}] $uri $suite main"
done > "$work/sources.list"
apt=(apt-get -qq -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
     -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User="$(id -un)")
"${apt[@]}" update
(cd "$work" && "${apt[@]}" -t "$code-backports" download qemu-user)
dpkg-deb -x "$work"/qemu-user_*.deb "$work/deb"
mkdir -p "$emulator"
cp "$work/deb/usr/share/doc/qemu-user/copyright" "$emulator/"
cp "$work/deb/usr/bin/qemu-i386" "$emulator/qemu-i386.new"
mv "$emulator/qemu-i386.new" "$emulator/qemu-i386"
