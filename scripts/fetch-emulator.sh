#!/usr/bin/env bash
# Fetches the emulator the tests run 32-bit Wine under where the kernel refuses 32-bit programs
# (scripts/deps.sh test and bench run this after installing 32-bit Wine); does nothing where it is
# not needed or already there.
set -euo pipefail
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
