#!/usr/bin/env bash
# The main road: a simulated phone with sample files, the drive K: mounted
# by kestrunefsd in front of its backing folder, and the kestrune program
# (offscreen, on a private bus) serving it. Opening the phone's folder on
# the drive brings the phone's files there; a file written on the drive
# reaches the phone. Every process started here is ended by its id.
set -euo pipefail

if [ ! -w /dev/fuse ]; then
  echo "(skipped: /dev/fuse is not available here)"
  exit 0
fi

serial=ROAD-0001
demo="$KESTRUNE_ROOT/main-road"
backing="$demo/backing"
mnt="$KESTRUNE_ROOT/drives/K"
fusermount3 -u -z "$mnt" 2>/dev/null || true
rm -rf "$demo"
mkdir -p "$backing" "$mnt"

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

daemon=""
kestrune=""
bus=""
# Driver services kestrune started outlive it, as drivers do: end them by
# the id in their pid file (only while that id is still the service's).
end_service() {
  local pidfile="$KESTRUNE_ROOT/run/$1.pid" pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$bin/$1")" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
}
cleanup() {
  [ -n "$kestrune" ] && kill "$kestrune" 2>/dev/null && wait "$kestrune" 2>/dev/null || true
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  [ -n "$bus" ] && kill "$bus" 2>/dev/null && wait "$bus" 2>/dev/null || true
  if grep -q " $mnt " /proc/mounts; then fusermount3 -u -z "$mnt" || true; fi
  end_service kestrunefd
  end_service kestrunefsd
  rm -f "$KESTRUNE_ROOT/run/dosdevices/k:"
}
trap cleanup EXIT

# The drive K: as its mount leaves it: the filter in front of the backing
# folder, the letter in the drive-letter table, the Drive setting naming it.
"$bin/kestrunefsd" --backing "$backing" --mount "$mnt" -f &
daemon=$!
for _ in $(seq 200); do grep -q " $mnt " /proc/mounts && [ -S "$KESTRUNE_ROOT/run/kestrunefsdcontrol" ] && break; sleep 0.05; done
mkdir -p "$KESTRUNE_ROOT/run/dosdevices"
ln -sfn "$backing" "$KESTRUNE_ROOT/run/dosdevices/k:"
"$bin/kestrune-reg" add 'HKCU\Software\Kestrune\mobile' Drive REG_SZ K >/dev/null
"$bin/kestrune-reg" add 'HKCU\Software\Kestrune\mobile' LogWhenStartup REG_DWORD 1 >/dev/null

# A private session bus for the program.
dbus-daemon --session --nofork --address="unix:path=$demo/bus" &
bus=$!
for _ in $(seq 100); do [ -S "$demo/bus" ] && break; sleep 0.05; done

echo "-- kestrune starts (its log and its tray lines follow)"
QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$demo/bus" "$bin/kestrune" &
kestrune=$!
# kestrune serves the drive once its first folder query is answered.
for _ in $(seq 400); do
  ls "$mnt/Road Phone" >/dev/null 2>&1 || true
  [ -d "$backing/Road Phone/Phone memory" ] && break
  sleep 0.05
done

echo "-- the phone's folder on the drive:"
ls "$mnt/Road Phone"
ls "$mnt/Road Phone/Phone memory" "$mnt/Road Phone/Memory card" >/dev/null
ls "$mnt/Road Phone/Phone memory/Notes" "$mnt/Road Phone/Memory card/Images"
echo "-- Notes/list.txt as the drive shows it:"
cat "$mnt/Road Phone/Phone memory/Notes/list.txt"

echo "-- writing Notes/reply.txt on the drive"
printf 'written on the drive\n' >"$mnt/Road Phone/Phone memory/Notes/reply.txt"
echo "-- the phone now holds:"
ls "$phone/C/Notes"
cat "$phone/C/Notes/reply.txt"

echo "-- a second kestrune ends at once:"
QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$demo/bus" "$bin/kestrune" 2>/dev/null
echo "   exit code $?"

echo "-- kestrune quits: it waits until the drive was idle for over 10 s, then stops"
kill "$kestrune"
wait "$kestrune" && echo "   exit code 0"
kestrune=""
