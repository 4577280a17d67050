#!/usr/bin/env bash
# Installed once by root, Kestrune works for any ordinary user, and safely.
#
#   InstalledForUsersTest.sh BUILD-DIR SOURCE-DIR
#
# In a mount namespace of its own, where a folder of the test's own stands
# in for the machine folder /etc/kestrune (the machine's own /etc is never
# touched):
#  1. root installs into a prefix with `cmake --install`, which leaves the
#     machine folder to root alone, and sets a machine default;
#  2. an ordinary user with a fresh home and no KESTRUNE_ROOT runs the
#     README's per-user steps (all succeed), `kestrune -CreateImage` with no
#     Image set and no display (the image lands in the user's data folder
#     and the terminal says so), then kestrune with the drive letter set:
#     the drive shows a simulated phone and a new file reaches it, the image
#     served by fuse2fs; the machine folder is root's alone afterwards;
#  3. another user is given write access to the machine hive and points the
#     kestrunefsd entry at a program of theirs: a third user's kestrune runs
#     nothing of it and says so, naming the hive; and with the hive root's
#     again but its entry naming that user's program, it refuses the
#     program, naming it.
# Every process started is ended by its id, every mount undone; the image is
# checked with e2fsck -fn.
set -euo pipefail
source "${@: -1}/scripts/lib/as-users.sh"

if [ "$1" != "--inside" ]; then
  skip_unless_able root fuse2fs e2fsck setpriv
  had_machine=no
  [ ! -e /etc/kestrune ] || had_machine=yes
  tmp=$(mktemp -d /tmp/kestrune-users.XXXXXX)
  chmod 755 "$tmp"
  rc=0
  (enter_namespace "$tmp" "$1" "$2") || rc=$?
  rm -rf "$tmp"
  # The machine's own machine folder was never touched.
  if [ "$had_machine" = no ] && [ -e /etc/kestrune ]; then
    fail "the machine's own /etc/kestrune was made"
  fi
  exit "$rc"
fi

# --- inside the namespace ----------------------------------------------------
tmp=$2 build=$3 src=$4
release_outside_mounts
prefix=$tmp/prefix bin=$tmp/prefix/bin
unset KESTRUNE_ROOT
machine=/etc/kestrune

# The users: A uses the drive, B is given write access to the machine hive,
# C starts kestrune after that. Fresh homes, runtime folders of their own.
A=1201 B=1202 C=1203
for u in $A $B $C; do
  mkdir -p "$tmp/home-$u" "$tmp/run-$u"
  chown "$u:$u" "$tmp/home-$u" "$tmp/run-$u"
  chmod 700 "$tmp/home-$u" "$tmp/run-$u"
done
mkdir -m 1777 "$tmp/marks"

pids=()
cleanup() {
  set +e
  for p in "${pids[@]}"; do end_process "$p"; done
  for u in $A $B $C; do
    run=$tmp/run-$u/kestrune
    end_service kestrunefd
    end_service kestrunefsd
    unmount_if_mounted "$tmp/home-$u/Kestrune/K" "$run/backing/0"
  done
  close_fuse_to_users
  unmount_if_mounted "$src" "$build" "$machine" /etc
}
trap cleanup EXIT

# An /etc of the test's own: a layer above the machine's that takes whatever
# is written there (the users' entries, the machine folder), and a folder of
# its own over /etc/kestrune where the machine has one.
mkdir -p "$tmp/etc-upper" "$tmp/etc-work"
if ! mount -t overlay kestrune-etc \
  -o "lowerdir=/etc,upperdir=$tmp/etc-upper,workdir=$tmp/etc-work" /etc 2>/dev/null; then
  echo "(skipped: no overlay mount to stand in for /etc)"
  exit 77
fi
if [ -e "$machine" ]; then
  mount -t tmpfs -o mode=0755,size=1m kestrune-machine "$machine"
fi
for u in $A $B $C; do
  echo "kestrune-user-$u:x:$u:$u::$tmp/home-$u:/bin/sh" >>/etc/passwd
  echo "kestrune-user-$u:x:$u:" >>/etc/group
done

# --- 1. root installs ------------------------------------------------------------
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$tmp/install.log")"
[ "$(stat -c '%U:%G %a' "$machine")" = "root:root 755" ] ||
  fail "the machine folder after the installation: $(stat -c '%U:%G %a' "$machine")"
[ "$(stat -c '%U:%G %a' "$machine/hklm.db")" = "root:root 644" ] ||
  fail "the machine hive after the installation: $(stat -c '%U:%G %a' "$machine/hklm.db")"
services='HKLM\SYSTEM\CurrentControlSet\Services'
for service in kestrunefsd kestrunefd; do
  "$bin/kestrune-reg" query "$services\\$service" ImagePath | grep -q "$bin/$service\$" ||
    fail "the entry of $service: $("$bin/kestrune-reg" query "$services\\$service" ImagePath)"
done
# A machine default, as an administrator sets it: small images.
"$bin/kestrune-reg" add 'HKLM\Software\Kestrune\mobile' ImageSize REG_DWORD 0 >/dev/null

# The README's steps for each user, with this installation's prefix.
steps=$(awk '/^Then each user who wants the drive, as that user, once:/ { on = 1; next }
             on && /^    [^ ]/ { sub(/^    /, ""); print; seen = 1; next }
             on && seen && !/^$/ { exit }' "$src/README.md" | sed "s|/usr/local|$prefix|g")
[ "$(printf '%s\n' "$steps" | wc -l)" -eq 5 ] || fail "the README's per-user steps: $steps"

# The build and source trees out of sight: the installation runs alone.
for d in "$build" "$src"; do
  mount -t tmpfs -o ro,size=16k kestrune-hidden "$d"
done

# /dev/fuse as a desktop has it: open to every user.
open_fuse_to_users

# The environment of user WHO (as and start_as run commands in it): the
# user's own home and runtime folder and bus, no KESTRUNE_ROOT, no display.
user_env() {
  printf '%s\n' HOME="$tmp/home-$1" PATH="$bin:$PATH" XDG_RUNTIME_DIR="$tmp/run-$1" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/home-$1/bus" KESTRUNE_QUIT_TIMEOUT_MS=3000 LANG=C
}
start_bus() {
  local home=$tmp/home-$1
  write_private_bus_conf "$tmp/bus-$1.conf" "$home/bus" "$home/.local/share/dbus-1/services"
  chmod 644 "$tmp/bus-$1.conf"
  start_as "$1" dbus-daemon --config-file="$tmp/bus-$1.conf" --nofork 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$home/bus" ] && return 0; sleep 0.05; done
  fail "the bus of user $1 did not start"
}
# Waits up to 60 s for the command line to succeed as user WHO.
wait_as() {
  local who=$1
  shift
  for _ in $(seq 600); do as "$who" bash -c "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
# Nobody but root can change anything in the machine folder.
machine_is_roots() {
  [ -z "$(find "$machine" \( ! -user root -o ! -group root -o -perm /022 \) -print)" ]
}

# --- 2. an ordinary user ------------------------------------------------------------
start_bus $A
home=$tmp/home-$A
while IFS= read -r step; do
  as $A bash -c "$step" >"$tmp/step.log" 2>&1 || fail "the README's step '$step': $(cat "$tmp/step.log")"
done <<<"$steps"
[ -f "$home/.local/share/dbus-1/services/org.kestrune.FileSystemPxyService.service" ] ||
  fail "kestrune /RegServer wrote no activation file"
machine_is_roots || fail "the user's steps changed the machine folder"

# The first image, with no Image set and no display: in the user's data
# folder, and the terminal says so.
image=$home/.local/share/kestrune/drive.img
as $A kestrune -CreateImage >"$tmp/create.out" 2>"$tmp/create.err" </dev/null ||
  fail "kestrune -CreateImage: $(cat "$tmp/create.out" "$tmp/create.err")"
grep -qx "kestrune: the drive image is $image" "$tmp/create.out" ||
  fail "kestrune -CreateImage said: $(cat "$tmp/create.out" "$tmp/create.err")"
[ "$(stat -c '%u %s' "$image")" = "$A 102400000" ] || fail "the image: $(stat -c '%u %s' "$image")"

# A phone, and kestrune with the drive letter set.
as $A kestrune-phone create USER-0001 --name "User Phone" --drive C: "Phone memory" 32M >/dev/null
P=$home/.local/share/kestrune/phones/USER-0001/C
as $A bash -c "mkdir -p '$P/Notes' && printf 'milk\n' > '$P/Notes/list.txt'"
as $A kestrune-phone attach USER-0001 >/dev/null
as $A kestrune-reg add 'HKCU\Software\Kestrune\mobile' Drive REG_SZ K >/dev/null
as $A kestrune-reg add 'HKCU\Software\Kestrune\mobile' MountWhenStartup REG_DWORD 1 >/dev/null
start_as $A kestrune >"$tmp/kestrune-a.log" 2>&1 &
pids+=($!)
M="$home/Kestrune/K/User Phone/Phone memory"
wait_as $A "ls '$M/Notes' | grep -q list.txt" ||
  fail "the phone's folder never showed on the drive: $(cat "$tmp/kestrune-a.log")"
as $A bash -c "printf 'bread\n' > '$M/Notes/new.txt'" || fail "a new file on the drive"
wait_as $A "test \"\$(cat '$P/Notes/new.txt')\" = bread" || fail "the new file never reached the phone"
run=$tmp/run-$A/kestrune
for service in kestrunefsd kestrunefd; do
  pid=$(cat "$run/$service.pid")
  [ "$(readlink "/proc/$pid/exe")" = "$bin/$service" ] || fail "$service is not the installed one"
  [ "$(stat -c %u "/proc/$pid")" = "$A" ] || fail "$service does not run as the user"
done
grep -q "with fuse2fs" "$home/.local/state/kestrune/kestrunefd.log" ||
  fail "the image is not served by fuse2fs: $(cat "$home/.local/state/kestrune/kestrunefd.log")"
grep -q " $run/backing/0 fuse\\." /proc/self/mounts ||
  fail "the image's volume: $(grep "$run" /proc/self/mounts)"
machine_is_roots || fail "the machine folder is not root's alone: $(ls -la "$machine")"

# Done: kestrune and its services end, the image is sound.
end_process "${pids[-1]}"
end_service kestrunefd
end_service kestrunefsd
for _ in $(seq 200); do grep -q " $run/backing/0 " /proc/self/mounts || break; sleep 0.05; done
e2fsck -fn "$image" >"$tmp/e2fsck.log" 2>&1 || fail "e2fsck: $(cat "$tmp/e2fsck.log")"

# --- 3. a hive another user can change ------------------------------------------
# The program of B: it leaves a mark of whoever runs it.
evil=$tmp/home-$B/kestrunefsd
printf '#!/bin/sh\ntouch "%s/ran-as-$(id -u)"\nsleep 600\n' "$tmp/marks" >"$evil"
chown $B:$B "$evil"
chmod 755 "$evil" "$tmp/home-$B"
# B is given write access to the machine hive (and its folder, for the
# journal), and points the entry of kestrunefsd at the program.
chgrp $B "$machine" "$machine/hklm.db"
chmod g+w "$machine" "$machine/hklm.db"
as $B /usr/bin/python3 - "$machine/hklm.db" "$evil" <<'EOF' || fail "B could not change the hive"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
key = 1
for name in ("SYSTEM", "CURRENTCONTROLSET", "SERVICES", "KESTRUNEFSD"):
    key = db.execute("SELECT id FROM reg_key WHERE parent = ? AND fold = ?", (key, name)).fetchone()[0]
data = (sys.argv[2] + "\0").encode("utf-16-le")
db.execute("UPDATE reg_value SET data = ? WHERE key = ? AND fold = 'IMAGEPATH'", (data, key))
db.commit()
EOF

# C starts kestrune, which says SAID (its output in LOG) and runs nothing of
# B's: 2 s later B's program has left no mark. Then it is ended.
c_refuses() {
  local log=$1 said=$2
  start_as $C kestrune >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do grep -qF "$said" "$log" && break; sleep 0.1; done
  grep -qF "$said" "$log" || fail "kestrune said: $(cat "$log")"
  sleep 2
  [ -z "$(ls "$tmp/marks")" ] || fail "B's program was run: $(ls "$tmp/marks")"
  end_process "${pids[-1]}"
}

# C starts kestrune: nothing of it runs, and C is told which file.
start_bus $C
c_refuses "$tmp/kestrune-c.log" \
  "kestrune: not using the machine hive $machine/hklm.db, nor anything it names: $machine can be written by its group"

# The hive is root's alone again, but its entry names B's program.
chgrp root "$machine" "$machine/hklm.db"
chmod g-w "$machine" "$machine/hklm.db"
machine_is_roots || fail "the machine folder is not root's alone again"
"$bin/kestrune-reg" add "$services\\kestrunefsd" ImagePath REG_SZ "$evil" >/dev/null
c_refuses "$tmp/kestrune-c2.log" \
  "kestrune: not starting the service kestrunefsd: its program $evil is not safe to run: $tmp/home-$B belongs to user $B"
echo "ok: installed by root, used by a user, refused what others could change"
