#!/usr/bin/env bash
# A program that crashes leaves one minidump beside itself and tells the
# user where it is; a debugger from the distribution opens the dump.
set -euo pipefail
crasher="$bin/../common/crashdump/crashdump_crasher"
if [ ! -x "$crasher" ]; then
  echo "crash-dump test program not built; skipped"
  exit 0
fi

folder="$KESTRUNE_ROOT/crash-demo"
rm -rf "$folder"
mkdir -p "$folder"
cp "$crasher" "$bin/kestrune-crashbox" "$folder/"

echo "-- a program installed in $folder crashes in CrashTestCrashHere"
echo "-- the message the helper program shows (here on standard error):"
status=$( ("$folder/crashdump_crasher" kestrune segv >/dev/null 2>"$folder/message.txt"
           echo $?) 2>/dev/null)
sed 's/^/   | /' "$folder/message.txt"
echo "exit status $status (ended by signal $((status - 128)), no core file)"

echo "-- what it left"
ls -l "$folder"/*.dmp | awk '{print $1, $NF}'

if command -v lldb >/dev/null 2>&1; then
  echo "-- lldb reads the dump back"
  lldb --batch -o "target create --core $(ls "$folder"/*.dmp)" -o bt 2>/dev/null |
    grep -E "stop reason|frame #[0-3]"
fi
