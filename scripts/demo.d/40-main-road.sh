#!/usr/bin/env bash
# The main road: a simulated phone with sample files, the drive mounted by
# kestrunefsd, and the engine serving it for that phone. Opening the phone's
# folder on the drive brings the phone's files there; a file written on the
# drive reaches the phone.
set -euo pipefail

if [ ! -w /dev/fuse ]; then
  echo "(skipped: /dev/fuse is not available here)"
  exit 0
fi

serial=ROAD-0001
demo="$KESTRUNE_ROOT/main-road"
backing="$demo/backing"
mnt="$demo/mount"
fusermount3 -u -z "$mnt" 2>/dev/null || true
rm -rf "$demo"
mkdir -p "$backing/Road Phone" "$mnt"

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
engine=""
cleanup() {
  [ -n "$engine" ] && kill "$engine" 2>/dev/null && wait "$engine" 2>/dev/null || true
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  if grep -q " $mnt " /proc/mounts; then fusermount3 -u -z "$mnt" || true; fi
}
trap cleanup EXIT

"$bin/kestrunefsd" --backing "$backing" --mount "$mnt" -f &
daemon=$!
for _ in $(seq 200); do grep -q " $mnt " /proc/mounts && [ -S "$KESTRUNE_ROOT/run/kestrunefsdcontrol" ] && break; sleep 0.05; done

"$bin/kestrune-engine-runner" --backing "$backing" --serial "$serial" --name "Road Phone" &
engine=$!
# The engine serves the drive once its first folder query is answered.
for _ in $(seq 200); do
  ls "$mnt/Road Phone" >/dev/null 2>&1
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
