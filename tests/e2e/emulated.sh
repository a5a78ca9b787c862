#!/bin/sh
# emulated.sh EMULATOR COMMAND [ARGUMENT...]
# Runs the command where every i386 program it starts, and its children start, runs under the given
# user-mode emulator: for a kernel that refuses 32-bit programs. The handler is registered in a private
# user and mount namespace (Linux 6.7 and later), so nothing changes for the rest of the machine; the
# namespace ends with the last process in it.
set -eu
emulator=$1
shift
exec unshare --user --map-root-user --mount sh -euc '
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # The standard magic and mask of i386 ELF executables and shared objects. F opens the emulator now,
  # so it is found from any later mount namespace or root; P passes the program its own argv[0].
  printf "%s" ":i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$0:FP" \
    > /proc/sys/fs/binfmt_misc/register
  exec "$@"
' "$emulator" "$@"
