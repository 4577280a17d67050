# Helpers for test scripts that run the whole stack in a mount namespace of
# their own and must end every process they start, by its id.
#
# Such a script is run as "SCRIPT BUILD-DIR SOURCE-DIR" and runs itself
# again, as a copy in a folder of the test's own, inside the namespace:
# "test.sh --inside TMP BUILD-DIR SOURCE-DIR". The source tree is its last
# argument either way, so it starts with
#   set -euo pipefail
#   source "${@: -1}/scripts/lib/test-stack.sh"
# Sourcing this file sets PATH to the system's folders alone.
#
# Needs $run (kestrune's run folder) and $bin (the programs' folder) for
# end_service.

export PATH="/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# skip_unless_able [root] [TOOL...]: ends the script as skipped (77) unless
# it can run the stack in a mount namespace of its own: as root where
# "root" is asked, with /dev/fuse open to it and each TOOL on PATH.
skip_unless_able() {
  local able=yes needs=() tool
  if [ "${1:-}" = root ]; then
    shift
    needs+=(root)
    [ "$(id -u)" -eq 0 ] || able=no
  fi
  needs+=(/dev/fuse "$@")
  [ -w /dev/fuse ] || able=no
  for tool; do command -v "$tool" >/dev/null || able=no; done
  unshare --mount true 2>/dev/null || able=no
  if [ "$able" = no ]; then
    tool=$(printf '%s, ' "${needs[@]}")
    echo "(skipped: needs ${tool%, } and a mount namespace)"
    exit 77
  fi
}

# enter_namespace TMP BUILD-DIR SOURCE-DIR: runs this script again as
# TMP/test.sh --inside TMP BUILD-DIR SOURCE-DIR (both made absolute) in a
# mount namespace of its own, whose mounts reach no other. It takes the
# shell's place (exec); run it in a subshell to wait for it.
enter_namespace() {
  local build src
  build=$(cd "$2" && pwd) src=$(cd "$3" && pwd)
  cp "$0" "$1/test.sh"
  exec unshare --mount --propagation private bash "$1/test.sh" --inside "$1" "$build" "$src"
}

# namespace_test NAME NEEDS ARG...: called with the script's arguments.
# Outside the namespace (BUILD-DIR SOURCE-DIR) it skips the test unless it
# has NEEDS (the words of skip_unless_able, in one string) and enters the
# namespace with a new folder /tmp/kestrune-NAME.XXXXXX that every user can
# read; it does not return. Inside (--inside TMP BUILD-DIR SOURCE-DIR) it
# sets tmp, build and src.
namespace_test() {
  local name=$1 asked=$2
  shift 2
  if [ "$1" = --inside ]; then
    tmp=$2 build=$3 src=$4
    return 0
  fi
  skip_unless_able $asked
  tmp=$(mktemp -d "/tmp/kestrune-$name.XXXXXX")
  chmod 755 "$tmp"
  enter_namespace "$tmp" "$1" "$2"
}

# The namespace starts with a copy of every mount of the machine, and the
# copies are private: the drives of programs and tests running beside this
# one would stay alive here after their owners unmount them (a loop device
# keeps its image attached and locked, the image is not written back, a
# FUSE server never learns of the unmount). Every such copy is let go at
# once: whatever serves a FUSE mount or sits on a loop device.
release_outside_mounts() {
  awk '{ for (i = 7; $i != "-"; i++) {}
         if ($(i + 1) ~ /^fuse/ || $(i + 2) ~ /^\/dev\/loop/) print $5 }' /proc/self/mountinfo |
    sort -r | while read -r point; do umount -l "$(printf '%b' "$point")" 2>/dev/null || true; done
}

# unmount_if_mounted POINT...: lets go each POINT that is a mount point
# (lazily: a busy one goes once nothing uses it).
unmount_if_mounted() {
  local point
  for point; do
    if grep -q " $point " /proc/self/mounts; then umount -l "$point"; fi
  done
}

# Ends the process PID (if any): asks, waits up to 10 s, then kills.
end_process() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  kill -9 "$1" 2>/dev/null || true
}

# Ends a driver service kestrune started (they outlive it, as drivers do),
# by the id in its pid file while that id is still the program $bin/NAME.
end_service() {
  local pid
  [ -f "$run/$1.pid" ] || return 0
  pid=$(cat "$run/$1.pid")
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$bin/$1" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 400); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
}
