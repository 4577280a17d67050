# Helpers for the test scripts that hand the stack to one ordinary user,
# 65534, with kestrune's root in a fresh home (as-users.sh, which this file
# sources, runs the user's commands). name_user_world names the user's
# world, enter_user_world sets it up (with leave_user_world trapped on EXIT
# before), start_user_stack starts kestrune as the user starts it.

source "${BASH_SOURCE[0]%/*}/as-users.sh"

# The names of the user's world: the user ($user), the home ($home),
# kestrune's root in it (KESTRUNE_ROOT; $run its run folder, $mnt the drive
# K:'s mount point), the programs' folder ($bin); kestrune's id ($kestrune)
# and the user's bus's ($bus), none yet.
name_user_world() {
  bin=$tmp/bin user=65534 home=$tmp/home
  export KESTRUNE_ROOT=$home/kestrune
  run=$KESTRUNE_ROOT/run mnt=$KESTRUNE_ROOT/drives/K
  kestrune="" bus=""
}

# The home, kestrune's root ($KROOT where set: a second stack of the user's),
# offscreen windows, the user's bus, kestrune's quit bounded to 3 s, and the
# language $user_lang (C by default).
user_env() {
  printf '%s\n' HOME="$home" PATH="$PATH" KESTRUNE_ROOT="${KROOT:-$KESTRUNE_ROOT}" \
    QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$home/bus" \
    KESTRUNE_QUIT_TIMEOUT_MS=3000 LANG="${user_lang:-C}"
}

# enter_user_world BUILD-BIN: the programs of BUILD-BIN where the user
# reaches them ($bin), whatever the folders above the build tree let others
# do (everything a program loads lies beside them), read-only; /dev/fuse
# open to the user; the home. The test is skipped (77) when the user cannot
# run the programs.
enter_user_world() {
  mkdir -p "$bin"
  mount --bind "$1" "$bin"
  mount -o remount,bind,ro "$bin"
  open_fuse_to_users
  mkdir -p "$home"
  chown "$user:$user" "$home"
  if ! user "test -x '$bin/kestrune' && test -r '$bin/libconasim.so'"; then
    echo "(skipped: the user cannot run the programs of $1)"
    exit 77
  fi
}

# Ends kestrune, the driver services it started and the user's bus, lets go
# the drive and every mount of enter_user_world, and removes $tmp.
leave_user_world() {
  set +e
  end_process "$kestrune"
  end_service kestrunefd
  end_service kestrunefsd
  unmount_if_mounted "$mnt" "$run/backing/0"
  end_process "$bus"
  close_fuse_to_users
  umount "$bin" 2>/dev/null
  # (Never through a folder still mounted: the build's programs lie there.)
  if ! mountpoint -q "$bin" && ! mountpoint -q "$tmp/dev"; then rm -rf "$tmp"; fi
}

# user COMMAND-LINE: runs the command line as the user, with bash.
user() { as "$user" bash -c "$1"; }

failures=0
# check WHAT COMMAND-LINE: the command line, run as the user, must succeed.
check() {
  local out
  if ! out=$(user "$2" 2>&1); then
    echo "FAIL: $1"
    [ -z "$out" ] || printf '  %s\n' "$out"
    failures=$((failures + 1))
  fi
}
# refused WHAT ERROR COMMAND-LINE: it must fail and say ERROR.
refused() {
  local out
  if out=$(user "$3" 2>&1); then
    echo "FAIL: $1: it was done"
    failures=$((failures + 1))
  elif [[ "$out" != *"$2"* ]]; then
    echo "FAIL: $1: $out"
    failures=$((failures + 1))
  fi
}
# Waits up to 30 s for the command line to succeed as the user.
wait_for() {
  for _ in $(seq 300); do user "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# start_user_stack FILL [NAME TYPE VALUE]...: the user sets the stack up as
# a user does: a private session bus ($bus); the simulated phone USER-0001
# ("User Phone", its memory "Phone memory" at
# $KESTRUNE_ROOT/data/phones/USER-0001/C) holding what the command line FILL
# (run as the user) puts there, attached; the shell extensions registered; a
# drive image made by kestrune; the drive K: mounted at kestrune's start,
# with each setting NAME TYPE VALUE of the user's besides; then kestrune
# started ($kestrune, its output in $tmp/kestrune.log). Not waited for.
start_user_stack() {
  local fill=$1 lib
  shift
  user "mkdir -p '$KESTRUNE_ROOT/data'"
  write_private_bus_conf "$home/bus.conf" "$home/bus"
  start_as "$user" dbus-daemon --config-file="$home/bus.conf" --nofork 2>/dev/null &
  bus=$!
  for _ in $(seq 100); do [ -S "$home/bus" ] && break; sleep 0.05; done
  as "$user" "$bin/kestrune-phone" create USER-0001 --name "User Phone" --drive C: "Phone memory" \
    32M >/dev/null
  user "$fill"
  as "$user" "$bin/kestrune-phone" attach USER-0001 >/dev/null
  for lib in kestrunefoldericon kestrunemenu kestruneprop; do
    as "$user" "$bin/kestrune-shell" register "$bin/$lib.so" >/dev/null || fail "register $lib"
  done
  user_setting 'HKCU\Software\Kestrune\mobile' Image REG_SZ "$KESTRUNE_ROOT/data/drive.img"
  user_setting 'HKLM\Software\Kestrune\mobile' ImageSize REG_DWORD 0
  as "$user" "$bin/kestrune" -CreateImage 2>"$tmp/create.log" ||
    fail "kestrune -CreateImage: $(cat "$tmp/create.log")"
  user_setting 'HKCU\Software\Kestrune\mobile' Drive REG_SZ K
  user_setting 'HKCU\Software\Kestrune\mobile' MountWhenStartup REG_DWORD 1
  while [ $# -ge 3 ]; do
    user_setting 'HKCU\Software\Kestrune\mobile' "$1" "$2" "$3"
    shift 3
  done
  start_as "$user" "$bin/kestrune" >"$tmp/kestrune.log" 2>&1 &
  kestrune=$!
}
# Quits kestrune as the session's end quits it (a termination signal): it
# must end within 40 s.
quit_user_kestrune() {
  kill "$kestrune"
  for _ in $(seq 400); do kill -0 "$kestrune" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$kestrune" 2>/dev/null && fail "kestrune did not end"
  kestrune=""
}
# user_setting KEY NAME TYPE VALUE: written by the user with kestrune-reg.
user_setting() { as "$user" "$bin/kestrune-reg" add "$@" >/dev/null; }
