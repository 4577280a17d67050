#!/usr/bin/env bash
# The main road: the kestrune program as a user has it, offscreen on a
# private bus, with a simulated phone. "kestrune -CreateImage" makes the
# drive image; kestrune starts its driver services, mounts the image as
# drive K: itself and serves the phone there: opening the phone's folder on
# the drive brings the phone's files, a file written on the drive reaches
# the phone. SIGTERM ends it within its bound although a client keeps the
# drive busy. The driver services outlive it and keep the drive usable
# offline; the demo stops them as the README says, and the image is clean.
# No mount and no process is left behind; every process is ended by its id.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

if [ ! -w /dev/fuse ] || ! command -v fuse2fs >/dev/null; then
  echo "(skipped: /dev/fuse or fuse2fs is not available here)"
  exit 0
fi

serial=ROAD-0001
demo="$KESTRUNE_ROOT/main-road"
img="$demo/drive.img"
mnt="$KESTRUNE_ROOT/drives/K"
run="$KESTRUNE_ROOT/run"
fusermount3 -u -z "$mnt" 2>/dev/null || true
rm -rf "$demo"
mkdir -p "$demo"

if ! "$bin/kestrune-phone" list | grep -q "^$serial "; then
  "$bin/kestrune-phone" create "$serial" --name "Road Phone" --model "Demo 6630" \
    --drive C: "Phone memory" 32M --drive E: "Memory card" 128M
fi
phone="$KESTRUNE_ROOT/data/phones/$serial"
rm -f "$phone/faults"
mkdir -p "$phone/C/Notes" "$phone/E/Images"
printf 'shopping: milk, bread\n' >"$phone/C/Notes/list.txt"
printf 'not really a picture\n' >"$phone/E/Images/beach.jpg"
"$bin/kestrune-phone" attach "$serial"

kestrune=""
client=""
bus=""
# A driver service, ended by the id in its pid file (only while that id is
# still the service's program).
end_service() {
  local pid
  [ -f "$run/$1.pid" ] || return 0
  pid=$(cat "$run/$1.pid")
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$bin/$1")" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
}
cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  [ -n "$kestrune" ] && kill "$kestrune" 2>/dev/null && wait "$kestrune" 2>/dev/null || true
  end_service kestrunefd
  end_service kestrunefsd
  [ -n "$bus" ] && kill "$bus" 2>/dev/null && wait "$bus" 2>/dev/null || true
  if grep -q " $mnt " /proc/mounts; then fusermount3 -u -z "$mnt" || true; fi
}
trap cleanup EXIT

reg() { "$bin/kestrune-reg" add "$@" >/dev/null; }
reg 'HKLM\Software\Kestrune\mobile' ImageSize REG_DWORD 0
reg 'HKCU\Software\Kestrune\mobile' Image REG_SZ "$img"

# A private session bus for the program, and no screen.
dbus-daemon --session --nofork --address="unix:path=$demo/bus" &
bus=$!
for _ in $(seq 100); do [ -S "$demo/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$demo/bus" QT_QPA_PLATFORM=offscreen
# The demo's own quit bound, shorter than the usual 30 s.
export KESTRUNE_QUIT_TIMEOUT_MS=12000

echo "-- kestrune -CreateImage makes the drive image (100 Mb, ext2)"
"$bin/kestrune" -CreateImage
e2fsck -fn "$img" >/dev/null 2>&1 && echo "   e2fsck: clean"

reg 'HKCU\Software\Kestrune\mobile' Drive REG_SZ K
reg 'HKCU\Software\Kestrune\mobile' MountWhenStartup REG_DWORD 1
reg 'HKCU\Software\Kestrune\mobile' LogWhenStartup REG_DWORD 1

echo "-- kestrune starts (its log window and what its tray icon shows follow)"
"$bin/kestrune" &
kestrune=$!
# It mounts its drive and serves it once the phone's folder is listed.
for _ in $(seq 600); do
  ls "$mnt/Road Phone" >/dev/null 2>&1 || true
  [ -d "$mnt/Road Phone/Phone memory" ] && break
  sleep 0.1
done

echo "-- drive K: as kestrune mounted it:"
grep " $mnt " /proc/mounts | cut -d' ' -f1-3
echo "-- the phone's folder on the drive:"
ls "$mnt/Road Phone"
ls "$mnt/Road Phone/Phone memory" "$mnt/Road Phone/Memory card" >/dev/null
ls "$mnt/Road Phone/Phone memory/Notes" "$mnt/Road Phone/Memory card/Images"
echo "-- Notes/list.txt as the drive shows it:"
cat "$mnt/Road Phone/Phone memory/Notes/list.txt"

echo "-- writing Notes/reply.txt on the drive"
printf 'written on the drive\n' >"$mnt/Road Phone/Phone memory/Notes/reply.txt"
for _ in $(seq 100); do [ -f "$phone/C/Notes/reply.txt" ] && break; sleep 0.1; done
echo "-- the phone now holds:"
ls "$phone/C/Notes"
cat "$phone/C/Notes/reply.txt"

echo "-- a second kestrune ends at once:"
"$bin/kestrune" >/dev/null 2>&1
echo "   exit code $?"

echo "-- SIGTERM while a client lists the drive every 0.3 s: the wait for an"
echo "   idle drive is cut short (here after 6 s), then the services stop"
(while :; do ls "$mnt/Road Phone/Phone memory/Notes" >/dev/null 2>&1; sleep 0.3; done) &
client=$!
start=$(date +%s)
kill "$kestrune"
code=0
wait "$kestrune" || code=$?
kestrune=""
echo "   kestrune ended with exit code $code after $(($(date +%s) - start)) s"
kill "$client"
wait "$client" 2>/dev/null || true
client=""

echo "-- the driver services keep the drive usable offline:"
printf 'written offline\n' >"$mnt/Road Phone/Phone memory/Notes/offline.txt"
cat "$mnt/Road Phone/Phone memory/Notes/offline.txt"
echo "-- stopping the driver services (kestrunefd, then kestrunefsd)"
end_service kestrunefd
end_service kestrunefsd
if grep -q " $mnt " /proc/mounts; then echo "   K: is still mounted"; exit 1; fi
echo "   no mount left at K:"
e2fsck -fn "$img" >/dev/null 2>&1 && echo "   e2fsck: clean"
for f in reply.txt offline.txt; do
  debugfs -R "stat \"/Road Phone/Phone memory/Notes/$f\"" "$img" 2>/dev/null | grep -q Inode: &&
    echo "   the image holds Notes/$f"
done
