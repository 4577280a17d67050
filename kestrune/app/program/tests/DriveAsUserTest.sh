#!/usr/bin/env bash
# The drive as an ordinary user meets it: the whole stack run as that user
# (uid 65534), started as a user starts it (kestrune with its drive image,
# which it mounts itself; the driver services it starts; a simulated phone),
# and the drive compared with a plain folder of the same user where a disk's
# answer is the one to give.
#
#   DriveAsUserTest.sh BUILD-DIR SOURCE-DIR
#
#  1. What is made gets the mode the caller's umask leaves, as on the disk.
#  2. A file its owner made unreadable (chmod 000) or read-only: deleted and
#     renamed on the phone as any file while it is served; while it is not,
#     refused as any file the phone knows; its record reachable all along.
#  3. Names the phone cannot hold are refused ("Invalid argument") while the
#     phone is served, while it is unplugged and while kestrune is not
#     running; nothing of them stays on the drive.
#  4. The record cannot be broken through the mount (a value that is no
#     record, a removal), while the property page's own writes pass.
# And only the user running kestrune reaches the drive.
#
# It runs as root in a mount namespace of its own, where /dev/fuse is open to
# every user as on a desktop (a node of its own over the machine's), and
# hands each step to the user with setpriv. Every process started is ended
# by its id, every mount undone; the namespace takes nothing along.
set -euo pipefail
export PATH="/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "${1:-}" != "--inside" ]; then
  build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
  if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ] || ! command -v fuse2fs >/dev/null ||
    ! command -v setpriv >/dev/null || ! unshare --mount true 2>/dev/null; then
    echo "(skipped: needs root, /dev/fuse, fuse2fs, setpriv and a mount namespace)"
    exit 77
  fi
  tmp=$(mktemp -d /tmp/kestrune-user.XXXXXX)
  chmod 755 "$tmp"
  cp "$0" "$tmp/test.sh"
  exec unshare --mount --propagation private bash "$tmp/test.sh" --inside "$tmp" "$build" "$src"
fi

# --- inside the namespace ----------------------------------------------------
tmp=$2 build=$3 src=$4
# Copies of the drives of programs and tests running beside this one are let
# go at once.
source "$src/scripts/lib/test-stack.sh"
release_outside_mounts
bin=$tmp/bin
user=65534
home=$tmp/home
export KESTRUNE_ROOT=$home/kestrune
run=$KESTRUNE_ROOT/run mnt=$KESTRUNE_ROOT/drives/K
phone=$KESTRUNE_ROOT/data/phones/USER-0001
M="$mnt/User Phone/Phone memory" P=$phone/C B="$run/backing/0/User Phone/Phone memory"
plain=$home/plain

kestrune="" bus=""
cleanup() {
  set +e
  end_process "$kestrune"
  end_service kestrunefd
  end_service kestrunefsd
  for m in "$mnt" "$run/backing/0"; do
    if grep -q " $m " /proc/self/mounts; then umount -l "$m"; fi
  done
  end_process "$bus"
  umount /dev/fuse 2>/dev/null
  umount "$tmp/dev" 2>/dev/null
  umount "$bin" 2>/dev/null
  # (Never through a folder still mounted: the build's programs lie there.)
  if ! mountpoint -q "$bin" && ! mountpoint -q "$tmp/dev"; then rm -rf "$tmp"; fi
}
trap cleanup EXIT

# The programs where the user reaches them, whatever the folders above the
# build tree let others do (everything a program loads lies beside it),
# read-only.
mkdir -p "$bin"
mount --bind "$build/bin" "$bin"
mount -o remount,bind,ro "$bin"

# /dev/fuse as a desktop has it: open to every user.
mkdir -p "$tmp/dev"
mount -t tmpfs -o mode=0755,size=16k kestrune-dev "$tmp/dev"
mknod -m 0666 "$tmp/dev/fuse" c 10 229
mount --bind "$tmp/dev/fuse" /dev/fuse

mkdir -p "$home"
chown "$user:$user" "$home"
# Runs the command line as the user WHO, with the user's own environment.
as() {
  local who=$1
  shift
  setpriv --reuid="$who" --regid="$who" --clear-groups \
    env -i HOME="$home" PATH="$PATH" KESTRUNE_ROOT="$KESTRUNE_ROOT" QT_QPA_PLATFORM=offscreen \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/bus" KESTRUNE_QUIT_TIMEOUT_MS=3000 \
    M="$M" P="$P" B="$B" T="$plain" LANG=C "$@"
}
# The same in the background ("start_as ... &"): the subshell becomes the
# program, so that $! is its id.
start_as() {
  local who=$1
  shift
  exec setpriv --reuid="$who" --regid="$who" --clear-groups \
    env -i HOME="$home" PATH="$PATH" KESTRUNE_ROOT="$KESTRUNE_ROOT" QT_QPA_PLATFORM=offscreen \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/bus" KESTRUNE_QUIT_TIMEOUT_MS=3000 "$@"
}
user() { as "$user" bash -c "$1"; }
if ! user "test -x '$bin/kestrune' && test -r '$bin/libconasim.so'"; then
  echo "(skipped: the user cannot run the programs of $build/bin)"
  exit 77
fi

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
# A rename that reports its errno as it is (mv takes EINVAL for a folder
# moved into itself).
rename() { echo "python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' \"$1\" \"$2\""; }
# Waits up to 30 s for the command line to succeed as the user.
wait_for() {
  for _ in $(seq 300); do user "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# --- the user sets the stack up as a user does --------------------------------
source "$src/scripts/lib/private-bus.sh"
user "mkdir -p '$KESTRUNE_ROOT/data' '$plain'"
write_private_bus_conf "$home/bus.conf" "$home/bus"
start_as "$user" dbus-daemon --config-file="$home/bus.conf" --nofork 2>/dev/null &
bus=$!
for _ in $(seq 100); do [ -S "$home/bus" ] && break; sleep 0.05; done
reg() { as "$user" "$bin/kestrune-reg" add "$@" >/dev/null; }
as "$user" "$bin/kestrune-phone" create USER-0001 --name "User Phone" --drive C: "Phone memory" \
  32M >/dev/null
user "mkdir -p '$P/Notes' && printf 'milk\n' > '$P/Notes/list.txt'"
as "$user" "$bin/kestrune-phone" attach USER-0001 >/dev/null
for lib in kestrunefoldericon kestrunemenu kestruneprop; do
  as "$user" "$bin/kestrune-shell" register "$bin/$lib.so" >/dev/null || fail "register $lib"
done
reg 'HKCU\Software\Kestrune\mobile' Image REG_SZ "$KESTRUNE_ROOT/data/drive.img"
reg 'HKLM\Software\Kestrune\mobile' ImageSize REG_DWORD 0
as "$user" "$bin/kestrune" -CreateImage 2>"$tmp/create.log" ||
  fail "kestrune -CreateImage: $(cat "$tmp/create.log")"
reg 'HKCU\Software\Kestrune\mobile' Drive REG_SZ K
reg 'HKCU\Software\Kestrune\mobile' MountWhenStartup REG_DWORD 1
start_as "$user" "$bin/kestrune" >"$tmp/kestrune.log" 2>&1 &
kestrune=$!
wait_for "ls \"\$M/Notes\" | grep -q list.txt" ||
  fail "the phone's folder never showed on the drive: $(cat "$tmp/kestrune.log")"
[ "$(stat -c %u "$run/kestrunefsd.pid")" = "$user" ] || fail "kestrunefsd does not run as the user"

# --- only the user reaches the drive ----------------------------------------
for who in 0 65533; do
  out=$(as "$who" ls "$mnt" 2>&1) && fail "user $who reached the drive"
  [[ "$out" == *"Permission denied"* ]] || fail "user $who: $out"
done
refused "a symbolic link" "Operation not permitted" 'ln -s Notes "$M/link"'
refused "a FIFO" "Operation not permitted" 'mkfifo "$M/fifo"'

# --- 1. the caller's umask alone ----------------------------------------------
modes='for u in 002 022 077; do (umask $u; mkdir d$u; touch f$u; stat -c "%n %a" d$u f$u); done'
check "modes as in a plain folder" "
  drive=\$(cd \"\$M\" && $modes) && disk=\$(cd \"\$T\" && $modes) &&
  { [ \"\$drive\" = \"\$disk\" ] || { echo \"drive: \$drive\"; echo \"disk: \$disk\"; false; }; }"

# --- 2. a file its owner made unreadable, while the phone is served -----------
# The same commands in a plain folder and on the drive: both succeed, and the
# phone follows the drive.
denied='mkdir denied && cd denied && printf a > a.txt && printf b > b.txt &&
        chmod 000 a.txt b.txt && rm -f a.txt && mv b.txt c.txt && stat -c "%A %s %n" *'
check "rm and mv of a chmod 000 file as in a plain folder" "
  drive=\$(cd \"\$M\" && $denied) && disk=\$(cd \"\$T\" && $denied) &&
  { [ \"\$drive\" = \"\$disk\" ] || { echo \"drive: \$drive\"; echo \"disk: \$disk\"; false; }; }"
check "the phone lost the deleted file and renamed the other" \
  'test ! -e "$P/denied/a.txt" && test ! -e "$P/denied/b.txt" && test "$(cat "$P/denied/c.txt")" = b'
# A file made read-only at its creation (git's objects): its record is
# written all the same, and the file is on the phone.
user "python3 -c 'import os; fd = os.open(os.environ[\"M\"] + \"/obj\", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444); os.write(fd, b\"blob\"); os.close(fd)'"
check "a read-only new file shows its mode" 'test "$(stat -c %a "$M/obj")" = 444'
wait_for 'getfattr --absolute-names -n user.kestrune.sync "$M/obj"' || check "the record of a read-only file" false
check "the read-only file is on the phone" 'test "$(cat "$P/obj")" = blob'

# Two files the phone knows, one of them unreadable, for the time without it.
user 'printf k > "$M/k.txt" && printf n > "$M/n.txt"'
wait_for 'getfattr --absolute-names -n user.kestrune.sync "$M/k.txt" && getfattr --absolute-names -n user.kestrune.sync "$M/n.txt"' ||
  check "the records of k.txt and n.txt" false
user 'chmod 000 "$M/k.txt"'

# --- 3. names the phone cannot hold, while it is served ---------------------
refused "a folder with a colon, served" "Invalid argument" 'mkdir "$M/on:bad"'
refused "a file with a trailing space, served" "Invalid argument" 'touch "$M/on "'

# --- 4. the record, while the phone is served -------------------------------
check "a file the property page excludes" 'printf f > "$M/f.txt"'
wait_for 'getfattr --absolute-names -n user.kestrune.sync "$M/f.txt"' || check "the record of f.txt" false
record='getfattr --absolute-names -n user.kestrune.sync -e hex "$M/f.txt" | grep sync='
before=$(user "$record")
refused "a value that is no record" "Invalid argument" \
  'setfattr -n user.kestrune.sync -v garbage "$M/f.txt"'
refused "the record taken away" "Operation not permitted" 'setfattr -x user.kestrune.sync "$M/f.txt"'
check "the record as it was" "test \"\$($record)\" = '$before'"
check "the property page's write" \
  "'$bin/kestrune-shell' --no-launch props \"\$M/f.txt\" --set 'Activate synchronizing=False' --apply >/dev/null 2>&1 &&
   '$bin/kestrune-shell' --no-launch props \"\$M/f.txt\" --print 2>/dev/null | grep -q 'Activate synchronizing = False'"

# --- the phone unplugged ------------------------------------------------------
as "$user" "$bin/kestrune-phone" detach USER-0001 >/dev/null
# Once the engine took the phone off, a new folder stays on the drive alone.
wait_for 'mkdir "$M/away" && test ! -e "$P/away"' || check "the phone went away" false

# 2. the unreadable known file is refused as the readable one is.
refused "rm of the chmod 000 file the phone knows" "Permission denied" 'rm -f "$M/k.txt"'
refused "rm of the file the phone knows" "Permission denied" 'rm -f "$M/n.txt"'
refused "mv of the chmod 000 file the phone knows" "Permission denied" \
  "$(rename '$M/k.txt' '$M/k2.txt')"
check "both stay, on the drive and on the phone" \
  'test -e "$M/k.txt" && test -e "$M/n.txt" && test ! -e "$M/k2.txt" &&
   test "$(cat "$P/k.txt")" = k && test "$(cat "$P/n.txt")" = n'

# 3. names the phone cannot hold.
user 'printf ok > "$M/made-away"'
refused "a folder with a colon, unplugged" "Invalid argument" 'mkdir "$M/off:bad"'
refused "a file with a colon, unplugged" "Invalid argument" 'touch "$M/x.txt:s"'
refused "a trailing space, unplugged" "Invalid argument" 'printf x > "$M/sp "'
refused "a rename to a colon, unplugged" "Invalid argument" \
  "$(rename '$M/made-away' '$M/ok:x')"

# 4. the record cannot be taken away to let a delete through.
refused "the record taken away, unplugged" "Operation not permitted" \
  'setfattr -x user.kestrune.sync "$M/n.txt"'
refused "rm of the known file after that" "Permission denied" 'rm -f "$M/n.txt"'

# --- kestrune not running -----------------------------------------------------
kill "$kestrune"
for _ in $(seq 400); do kill -0 "$kestrune" 2>/dev/null || break; sleep 0.1; done
kill -0 "$kestrune" 2>/dev/null && fail "kestrune did not end"
kestrune=""
refused "a folder with a colon, kestrune not running" "Invalid argument" 'mkdir "$M/gone:bad"'
refused "a rename to a trailing space, kestrune not running" "Invalid argument" \
  "$(rename '$M/made-away' '$M/made-away ')"
refused "rm of the chmod 000 file, kestrune not running" "Permission denied" 'rm -f "$M/k.txt"'
check "nothing the phone cannot hold is on the drive" \
  '! ls -A "$M" | grep -q -e : -e " $"'

[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "the drive behaves as a disk for its user"
