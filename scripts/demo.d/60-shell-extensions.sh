#!/usr/bin/env bash
# The shell extensions in their host kestrune-shell: registered into the
# registry, they mark the drive's items by their sync records, offer the
# context menu and show the property page. The drive is kestrunefsd serving a
# folder, with no kestrune behind it (the drive works offline), so the
# extensions find their driver but no drive service.
set -euo pipefail

if [ ! -w /dev/fuse ]; then
  echo "(skipped: /dev/fuse is not available here)"
  exit 0
fi

demo="$KESTRUNE_ROOT/shell-extensions"
backing="$demo/backing"
mnt="$demo/mount"
fusermount3 -u -z "$mnt" 2>/dev/null || true
rm -rf "$demo"
mkdir -p "$backing" "$mnt"

daemon=""
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  if grep -q " $mnt " /proc/mounts; then fusermount3 -u -z "$mnt" || true; fi
}
trap cleanup EXIT

"$bin/kestrunefsd" --backing "$backing" --mount "$mnt" -f &
daemon=$!
for _ in $(seq 200); do grep -q " $mnt " /proc/mounts && [ -S "$KESTRUNE_ROOT/run/kestrunefsdcontrol" ] && break; sleep 0.05; done

# Drive letter S: stands for the mounted folder.
mkdir -p "$KESTRUNE_ROOT/run/dosdevices"
ln -sfn "$mnt" "$KESTRUNE_ROOT/run/dosdevices/s:"

# Items with records: a file waiting for the phone, one waiting for the PC
# and switched off, a contact folder.
record() { # path kind syncoff target
  python3 - "$@" <<'PY'
import os, struct, sys
path, kind, off, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rec = struct.pack("<qqIIIIIi", 1261748712, 1261748712, 0, 0, kind, 0, off, target)
# The drive takes a record of at least its first 40 bytes, trailing zeros and all.
os.setxattr(path, "user.kestrune.sync", rec)
PY
}
mkdir -p "$mnt/Phone/C/My Contacts/Jane"
echo photo > "$mnt/Phone/C/up.jpg"; record "$mnt/Phone/C/up.jpg" 4 0 1
echo photo > "$mnt/Phone/C/down.jpg"; record "$mnt/Phone/C/down.jpg" 4 1 2
echo 17 > "$mnt/Phone/C/My Contacts/Jane/_id.txt"
record "$mnt/Phone/C/My Contacts/Jane" 3 0 0

# The menu library creates the approved list that the property library needs.
for lib in kestrunefoldericon kestrunemenu kestruneprop; do
  "$bin/kestrune-shell" register "$bin/$lib.so"
done

shell() { echo "\$ kestrune-shell $*"; "$bin/kestrune-shell" --no-launch "$@" || echo "  (exit code $?)"; }
echo "-- overlays, each with the icon file it shows, and a picture of them"
shell overlay --picture "$demo/overlays.png" 'S:\Phone\C\up.jpg' 'S:\Phone\C\down.jpg' \
  'S:\Phone\C\My Contacts\Jane'
echo "  (picture: $demo/overlays.png)"
echo "-- the context menu of a contact folder, and its call request"
shell menu 'S:\Phone\C\My Contacts\Jane'
shell menu 'S:\Phone\C\My Contacts\Jane' --invoke 'Call...'
ls "$mnt/Phone/C/My Contacts/Jane"
echo "-- the property page of a file, switched off and applied"
QT_QPA_PLATFORM=offscreen "$bin/kestrune-shell" props 'S:\Phone\C\up.jpg' \
  --set 'Activate synchronizing=False' --apply --print 2>&1 || true
shell overlay 'S:\Phone\C\up.jpg'

for lib in kestrunefoldericon kestrunemenu kestruneprop; do
  "$bin/kestrune-shell" unregister "$bin/$lib.so"
done
rm -f "$KESTRUNE_ROOT/run/dosdevices/s:"
