#!/usr/bin/env bash
# The drive's file-system filter kestrunefsd: a folder served at a mount
# point, with the operations on a phone's folder handed up to a service over
# the control socket. The service here is a few lines of Python speaking the
# socket's wire format; kestrune itself answers in the same way.
set -euo pipefail

if [ ! -w /dev/fuse ]; then
  echo "(skipped: /dev/fuse is not available here)"
  exit 0
fi

demo="$KESTRUNE_ROOT/drive-filter"
backing="$demo/backing"
mnt="$demo/mount"
fusermount3 -u -z "$mnt" 2>/dev/null || true
rm -rf "$demo"
mkdir -p "$backing/P" "$mnt"

daemon=""
service=""
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null || true
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  if grep -q " $mnt " /proc/mounts; then fusermount3 -u -z "$mnt" || true; fi
}
trap cleanup EXIT

"$bin/kestrunefsd" --backing "$backing" --mount "$mnt" -f &
daemon=$!
for _ in $(seq 200); do grep -q " $mnt " /proc/mounts && [ -S "$KESTRUNE_ROOT/run/kestrunefsdcontrol" ] && break; sleep 0.05; done

cat > "$demo/service.py" <<'PY'
import socket, struct, sys
START, ADD_ROOT, GET, COMPLETE = 0xB370B1EF, 0xB370B1F7, 0xB37071E0, 0xB370B1E4
NAMES = {0x40: "folder query", 0x50: "create/open", 0x70: "delete", 0x80: "content written", 0x90: "rename"}

def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect(sys.argv[1])
    return s

def call(s, code, payload=b"", out_length=0):
    s.send(struct.pack("<II", code, out_length) + payload)
    return struct.unpack_from("<III", s.recv(70000))

control = connect()
call(control, START)
root = "\\P".encode("utf-16-le") + b"\0\0"
call(control, ADD_ROOT, root.ljust(520, b"\0"), 2)
print("service: started, serving \\P", flush=True)
channel = connect()
open(sys.argv[1].rsplit("/run/", 1)[0] + "/drive-filter/ready", "w").close()
while True:
    channel.send(struct.pack("<II", GET, 56) + bytes(56))
    answer = channel.recv(70000)
    request = answer[12:68]
    rid, rtype, data_length, is_dir, open_existing = (struct.unpack_from("<I", request, 0)[0],
        struct.unpack_from("<I", request, 4)[0], struct.unpack_from("<I", request, 24)[0],
        struct.unpack_from("<I", request, 48)[0], struct.unpack_from("<I", request, 52)[0])
    path = answer[68:68 + data_length].decode("utf-16-le").rstrip("\0")
    detail = " (folder)" if rtype == 0x50 and is_dir else " (existing file)" if rtype == 0x50 and open_existing else " (new file)" if rtype == 0x50 else ""
    status = 0xC0000022 if path.endswith("\\Forbidden") else 0
    print(f"service: request {rtype:#x} {NAMES.get(rtype, '?')}{detail}: {path} -> {status:#010x}", flush=True)
    reply = struct.pack("<II8xiII20xII", rid, rtype, status - (1 << 32) if status else 0, 1, data_length, 0, 0)
    channel.send(struct.pack("<II", COMPLETE, 0) + reply)
    channel.recv(100)
PY
python3 -u "$demo/service.py" "$KESTRUNE_ROOT/run/kestrunefsdcontrol" &
service=$!
for _ in $(seq 100); do [ -e "$demo/ready" ] && break; sleep 0.05; done

run() { echo "\$ $*"; "$@" || echo "  (failed with exit code $?)"; }
run mkdir "$mnt/P/Docs"
run sh -c "echo hello > '$mnt/P/Docs/notes.txt'"
run ls "$mnt/P/Docs"
run mv "$mnt/P/Docs/notes.txt" "$mnt/P/Docs/readme.txt"
run mkdir "$mnt/P/Forbidden"
run touch "$mnt/P/what?.txt"
run mkdir "$mnt/Elsewhere"
echo "-- the backing folder holds what the service allowed:"
(cd "$backing" && find . | sort)

echo "-- the service goes away; the drive keeps working on its own"
kill "$service"; wait "$service" 2>/dev/null || true; service=""
run mkdir "$mnt/P/Offline"
ls "$backing/P"
