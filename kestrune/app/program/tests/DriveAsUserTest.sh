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
source "${@: -1}/scripts/lib/user-world.sh"
namespace_test user "root fuse2fs setpriv" "$@"

# --- inside the namespace ----------------------------------------------------
# Copies of the drives of programs and tests running beside this one are let
# go at once.
release_outside_mounts
name_user_world
phone=$KESTRUNE_ROOT/data/phones/USER-0001
M="$mnt/User Phone/Phone memory" P=$phone/C B="$run/backing/0/User Phone/Phone memory"
plain=$home/plain
user_vars=(M="$M" P="$P" B="$B" T="$plain")
trap leave_user_world EXIT
enter_user_world "$build/bin"

# A rename that reports its errno as it is (mv takes EINVAL for a folder
# moved into itself).
rename() { echo "python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' \"$1\" \"$2\""; }

# --- the user sets the stack up as a user does --------------------------------
user "mkdir -p '$plain'"
start_user_stack "mkdir -p '$P/Notes' && printf 'milk\n' > '$P/Notes/list.txt'"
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
quit_user_kestrune
refused "a folder with a colon, kestrune not running" "Invalid argument" 'mkdir "$M/gone:bad"'
refused "a rename to a trailing space, kestrune not running" "Invalid argument" \
  "$(rename '$M/made-away' '$M/made-away ')"
refused "rm of the chmod 000 file, kestrune not running" "Permission denied" 'rm -f "$M/k.txt"'
check "nothing the phone cannot hold is on the drive" \
  '! ls -A "$M" | grep -q -e : -e " $"'

[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "the drive behaves as a disk for its user"
