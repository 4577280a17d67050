#!/usr/bin/env bash
# The virtual-disk driver kestrunefd: a formatted drive image attached
# (the kernel's ext2 driver on a loop device where the machine allows it,
# else fuse2fs, at the backing mount; its log line says which) and made
# drive K: (the kestrunefsd filter at the drive's mount point), a file written through the drive, the drive
# removed and the image detached; e2fsck finds the image clean and labelled.
# The requests are a few lines of Python speaking the control socket's wire
# format; kestrune sends the same ones.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

if [ ! -w /dev/fuse ] || ! command -v fuse2fs >/dev/null; then
  echo "(skipped: /dev/fuse or fuse2fs is not available here)"
  exit 0
fi
if [ ! -x "$bin/format-image" ]; then
  echo "format-image was not built (KESTRUNE_BENCH=OFF); skipped"
  exit 0
fi

img="$KESTRUNE_ROOT/data/virtual-disk.img"
mkdir -p "$(dirname "$img")"
rm -f "$img"
"$bin/format-image" "$img" 102400000 >/dev/null

daemon=""
cleanup() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  rm -f "$img"
}
trap cleanup EXIT

"$bin/kestrunefd" &
daemon=$!
sock="$KESTRUNE_ROOT/run/kestrunefd0"
for _ in $(seq 200); do [ -S "$sock" ] && break; sleep 0.05; done

request() { # code [payload as hex]
  python3 - "$sock" "$@" <<'PY'
import socket, struct, sys
sock, code = sys.argv[1], int(sys.argv[2], 16)
payload = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else b""
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(sock)
s.send(struct.pack("<II", code, 0) + payload)
c, ok, err = struct.unpack("<III", s.recv(70000)[:12])
print("  -> ok" if ok else "  -> refused, Win32 error %d" % err)
PY
}
open_record() { # path
  python3 -c 'import struct,sys; n=sys.argv[1].encode(); print((struct.pack("<qBBH",0,0,0,len(n))+n+b"\0\0\0").hex())' "$1"
}
letter_k="0a000000"

echo "-- attach the image (OPEN_FILE) and make it drive K: (MOUNT)"
request 8000E000 "$(open_record "$img")"
request 8000E00C "$letter_k"
request 8000E014 "$(python3 -c 'print(b"Kestrune Drive".hex())')"
grep -E " ($KESTRUNE_ROOT/run/backing/0|$KESTRUNE_ROOT/drives/K) " /proc/self/mountinfo |
  awk '{print "  mounted:", $5, "("$(NF-1)")"}'

echo "-- a second attach of the same image is refused while it is attached"
request 8000E000 "$(open_record "$img")"

echo "-- write through the drive"
echo "hello from drive K:" > "$KESTRUNE_ROOT/drives/K/hello.txt"
ls -l "$KESTRUNE_ROOT/drives/K"

echo "-- with the file held open the drive cannot be removed"
exec 3<"$KESTRUNE_ROOT/drives/K/hello.txt"
request 8000E010 "$letter_k"
exec 3<&-

echo "-- remove the drive (UNMOUNT) and detach the image (CLOSE_FILE)"
request 8000E010 "$letter_k"
request 8000E004

echo "-- the image afterwards"
e2fsck -fn "$img" | tail -1
dumpe2fs -h "$img" 2>/dev/null | grep -E '^(Filesystem volume name|Filesystem features):'
debugfs -R 'cat /hello.txt' "$img" 2>/dev/null
