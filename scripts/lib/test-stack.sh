# Helpers for test scripts that run the whole stack in a mount namespace of
# their own and must end every process they start, by its id.
#
# Needs $run (kestrune's run folder) and $bin (the programs' folder) for
# end_service.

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
