#!/usr/bin/env bash
# The drive takes no name, size or time that its image cannot hold, and the
# daemon's marks cannot be forged through it: the whole stack run as an
# ordinary user (uid 65534), on the user's own drive image (made by
# kestrune, mounted by kestrune itself and served by fuse2fs, as for a user
# without loop devices), and on a plain backing folder (kestrune-engine),
# each compared with a plain folder of the same user.
#
#   DriveLimitsAsUserTest.sh BUILD-DIR SOURCE-DIR
#
#  1. A name over 255 bytes (UTF-8 counted in bytes): every call that takes
#     one fails as in the plain folder, in a phone's folder (served and
#     unplugged) and beside the phones', and nothing of it reaches the
#     drive, the image or the phone.
#  2. A size the image cannot hold fails with EFBIG (the answer of the
#     kernel's own ext2 driver for the image), the file as it was; on the
#     plain backing what the plain folder answers.
#  3. A time past 2038-01-19 03:14:07 or before 1901-12-13 20:45:52 UTC is
#     kept at that end on the image, as the kernel's ext2 driver keeps it;
#     on the plain backing as given, as in the plain folder. A phone's file
#     of 2040 comes to the image as of 2038-01-19 03:14:07, and the phone
#     keeps its time (the drive's copy is not taken for an edit).
#  4. The daemon's marks cannot be forged through the mount (a forged
#     local-only mark would let a file the phone knows be deleted while the
#     phone is away), while the property page's own writes of them pass.
# The image passes e2fsck -fn afterwards.
#
# It runs as root in a mount namespace of its own, where /dev/fuse is open to
# every user as on a desktop (a node of its own over the machine's), and
# hands each step to the user with setpriv. Every process started is ended
# by its id, every mount undone; the namespace takes nothing along.
set -euo pipefail
source "${@: -1}/scripts/lib/user-world.sh"
namespace_test limits "root fuse2fs e2fsck python3 setpriv" "$@"

# --- inside the namespace ----------------------------------------------------
release_outside_mounts
name_user_world
image=$KESTRUNE_ROOT/data/drive.img
M="$mnt/User Phone/Phone memory" P=$KESTRUNE_ROOT/data/phones/USER-0001/C
# The plain backing: kestrune-engine and its own driver service, apart.
root2=$home/plain-root
run2=$root2/run pdrive=$home/plain-drive pbacking=$home/plain-backing
M2="$pdrive/Plain Phone/Phone memory" P2=$root2/data/phones/USER-0002/C
plain=$home/plain
# The user's programs run in UTF-8 (the names below are counted in its
# bytes); "KROOT=$root2 as ..." runs one on the plain backing's root.
user_vars=(M="$M" P="$P" M2="$M2" P2="$P2") user_lang=C.UTF-8

engine=""
cleanup() {
  set +e
  end_process "$engine"
  run=$run2 end_service kestrunefsd
  unmount_if_mounted "$pdrive"
  leave_user_world
}
trap cleanup EXIT
enter_user_world "$build/bin"

# same WHAT EXPECTED ACTUAL: the two texts must be equal.
same() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  /' | head -20 || true
    failures=$((failures + 1))
  fi
}

# What the calls of the drive's limits answer in a folder, one line each:
# python3 $tmp/limits.py names|sizes|times FOLDER. Every call runs as a
# program of the user's (errno by name, "ok").
cat >"$tmp/limits.py" <<'EOF'
import errno, os, sys

what, folder = sys.argv[1], sys.argv[2]

def outcome(call, **names):
    try:
        exec(call, {'os': os}, names)
        return 'ok'
    except OSError as e:
        return errno.errorcode.get(e.errno, str(e.errno))

if what == 'names':
    calls = ["os.mkdir(a)", "os.close(os.open(a, os.O_CREAT | os.O_WRONLY, 0o644))",
             "os.stat(a)", "os.rename(b, a)", "os.rename(a, b)", "os.symlink('ok', a)",
             "os.link(b, a)", "os.mkfifo(a)", "os.setxattr(b, 'user.' + 'x' * 251, b'1')"]
    for name in ['a' * 256, 'q' * 300, '\u20ac' * 86]:
        for call in calls:
            print(len(name.encode()), call,
                  outcome(call, a=os.path.join(folder, name), b=os.path.join(folder, 'ok')))
elif what == 'sizes':
    f = os.path.join(folder, 'size.bin')
    with open(f, 'w') as out:
        out.write('12345')
    for size in [20 << 30, 999999999999999, 1 << 20]:
        for call in ["os.truncate(f, size)",
                     "fd = os.open(f, os.O_WRONLY)\ntry:\n os.ftruncate(fd, size)\n"
                     "finally:\n os.close(fd)"]:
            result = outcome(call, f=f, size=size)
            print(size, call.split('(')[0], result, os.stat(f).st_size)
            os.truncate(f, 5)
    with open(f) as back:
        print(back.read())
elif what == 'times':
    f = os.path.join(folder, 'time.txt')
    open(f, 'w').close()
    for t in [2208988800, 2147483648, 2147483647, -5364662400, -2147483649, 946684800]:
        print(t, outcome("os.utime(f, (t, t))", f=f, t=t), int(os.stat(f).st_mtime),
              int(os.stat(f).st_atime))
EOF
chmod 644 "$tmp/limits.py"
limits() { as "$user" python3 "$tmp/limits.py" "$@"; }

# --- the user sets both stacks up as a user does -----------------------------
user "mkdir -p '$root2/data' '$plain' '$pbacking' '$pdrive' && printf ok > '$plain/ok'"
# A file of the phone's from after the image's last time; folders below a
# memory drive listed again after 2 s (not 20).
start_user_stack \
  'mkdir -p "$P/Notes" && printf future > "$P/Notes/future.txt" && touch -d 2040-01-01 "$P/Notes/future.txt"' \
  FolderRefresh REG_DWORD 2
wait_for 'test -d "$M"' || fail "the phone's folder never showed on the drive: $(cat "$tmp/kestrune.log")"
grep -q "with fuse2fs" "$KESTRUNE_ROOT/state/kestrunefd.log" ||
  echo "(the image is served otherwise here: $(grep attached "$KESTRUNE_ROOT/state/kestrunefd.log"))"

KROOT=$root2 as "$user" "$bin/kestrune-phone" create USER-0002 --name "Plain Phone" \
  --drive C: "Phone memory" 32M >/dev/null
KROOT=$root2 as "$user" "$bin/kestrune-phone" attach USER-0002 >/dev/null
(KROOT=$root2 start_as "$user" "$bin/kestrune-engine" --backing "$pbacking" --mount "$pdrive" \
  --serial USER-0002 --name "Plain Phone" >"$tmp/engine.log" 2>&1) &
engine=$!
wait_for 'ls "$M2" >/dev/null' || fail "the plain backing's phone folder never showed: $(cat "$tmp/engine.log")"

# A file each phone knows, in each place compared.
user "printf ok > \"\$M/ok\" && printf ok > \"\$M2/ok\" && printf ok > '$mnt/ok'"
wait_for 'getfattr --absolute-names -n user.kestrune.sync "$M/ok" && getfattr --absolute-names -n user.kestrune.sync "$M2/ok"' ||
  check "the records of ok" false

# --- 1. names over 255 bytes --------------------------------------------------
disk=$(limits names "$plain")
if grep -q ' ok$' <<<"$disk"; then fail "the plain folder took a name over 255 bytes: $disk"; fi
listing() { user "ls -A \"$1\" | sort | tr '\n' /"; }
driveBefore=$(listing "$M") phoneBefore=$(listing "$P") topBefore=$(listing "$mnt")
drive2Before=$(listing "$M2") phone2Before=$(listing "$P2")
same "names in the image's phone folder, served" "$disk" "$(limits names "$M")"
same "names at the top of the image's drive" "$disk" "$(limits names "$mnt")"
same "names in the plain backing's phone folder, served" "$disk" "$(limits names "$M2")"
same "the image's phone folder holds nothing new" "$driveBefore" "$(listing "$M")"
same "the phone holds nothing new" "$phoneBefore" "$(listing "$P")"
same "the image's top holds nothing new" "$topBefore" "$(listing "$mnt")"
same "the plain backing's phone folder holds nothing new" "$drive2Before" "$(listing "$M2")"
same "the plain backing's phone holds nothing new" "$phone2Before" "$(listing "$P2")"
check "a name of 255 bytes is taken" \
  "mkdir \"\$M/$(printf 'z%.0s' $(seq 255))\" && rmdir \"\$M/$(printf 'z%.0s' $(seq 255))\""

# --- 2. sizes -------------------------------------------------------------------
image_sizes="21474836480 os.truncate EFBIG 5
21474836480 fd = os.open EFBIG 5
999999999999999 os.truncate EFBIG 5
999999999999999 fd = os.open EFBIG 5
1048576 os.truncate ok 1048576
1048576 fd = os.open ok 1048576
12345"
same "sizes on the image" "$image_sizes" "$(limits sizes "$M")"
# (Beside the phone's folder: a phone of 32 MB would refuse a file of 20 GB.)
same "sizes on the plain backing" "$(limits sizes "$plain")" "$(limits sizes "$pdrive")"
refused "truncate -s 20G on the image" "File too large" 'truncate -s 20G "$M/size.bin"'
check "the file keeps its size" 'test "$(stat -c %s "$M/size.bin")" = 5'

# --- 3. times -------------------------------------------------------------------
image_times="2208988800 ok 2147483647 2147483647
2147483648 ok 2147483647 2147483647
2147483647 ok 2147483647 2147483647
-5364662400 ok -2147483648 -2147483648
-2147483649 ok -2147483648 -2147483648
946684800 ok 946684800 946684800"
same "times on the image" "$image_times" "$(limits times "$M")"
same "times at the top of the image's drive" "$image_times" "$(limits times "$mnt")"
same "times on the plain backing" "$(limits times "$plain")" "$(limits times "$pdrive")"
check "touch -d 2040-01-01 on the image" \
  'touch -d 2040-01-01 "$M/time.txt" && test "$(TZ=UTC stat -c %y "$M/time.txt")" = "2038-01-19 03:14:07.000000000 +0000"'
wait_for 'test -e "$M/Notes/future.txt"' || check "the phone's file of 2040 on the drive" false
check "the phone's file of 2040 on the image" \
  'test "$(cat "$M/Notes/future.txt")" = future && test "$(TZ=UTC stat -c %y "$M/Notes/future.txt")" = "2038-01-19 03:14:07.000000000 +0000"'
sleep 3 # past the folder's listing interval
check "listed again, it stays as it came on both sides" \
  'ls "$M/Notes" >/dev/null && test "$(TZ=UTC stat -c %y "$M/Notes/future.txt")" = "2038-01-19 03:14:07.000000000 +0000" &&
   test "$(TZ=UTC stat -c %y "$P/Notes/future.txt")" = "2040-01-01 00:00:00.000000000 +0000"'

# --- 4. the daemon's marks, while the phone is served ---------------------------
for f in "$M/ok" "$M2/ok"; do
  refused "a forged local-only mark on $f" "Operation not permitted" \
    "setfattr -n user.kestrunefsd.local-only -v 1 \"$f\""
done
check "a file the property page excludes" 'printf f > "$M/f.txt"'
wait_for 'getfattr --absolute-names -n user.kestrune.sync "$M/f.txt"' || check "the record of f.txt" false
check "the property page's exclusion, with its mark" \
  "'$bin/kestrune-shell' --no-launch props \"\$M/f.txt\" --set 'Activate synchronizing=False' --apply >/dev/null 2>&1 &&
   getfattr --absolute-names -n user.kestrunefsd.local-only \"\$M/f.txt\" >/dev/null"
check "the property page's inclusion, the mark gone" \
  "'$bin/kestrune-shell' --no-launch props \"\$M/f.txt\" --set 'Activate synchronizing=True' --apply >/dev/null 2>&1 &&
   ! getfattr --absolute-names -n user.kestrunefsd.local-only \"\$M/f.txt\" >/dev/null 2>&1"

# --- the image's phone unplugged ------------------------------------------------
as "$user" "$bin/kestrune-phone" detach USER-0001 >/dev/null
wait_for 'mkdir "$M/away" && test ! -e "$P/away"' || check "the phone went away" false
same "names in the image's phone folder, unplugged" "$disk" "$(limits names "$M")"
refused "a forged local-only mark, unplugged" "Operation not permitted" \
  'setfattr -n user.kestrunefsd.local-only -v 1 "$M/ok"'
refused "rm of the file the phone knows, unplugged" "Permission denied" 'rm -f "$M/ok"'
check "it stays, on the drive and on the phone" 'test -e "$M/ok" && test "$(cat "$P/ok")" = ok'

# --- the end: the image written back and checked --------------------------------
quit_user_kestrune
end_process "$engine"
engine=""
end_service kestrunefd
end_service kestrunefsd
if ! out=$(e2fsck -fn "$image" 2>&1); then
  echo "FAIL: e2fsck -fn of the image"
  printf '  %s\n' "$out" | tail -20
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "the drive takes no name, size or time its image cannot hold"
