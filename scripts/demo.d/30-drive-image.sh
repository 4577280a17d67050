#!/usr/bin/env bash
# Formats a 100 Mb drive image (sparse) and reads it back with the e2fsprogs
# tools: the checker finds nothing to mend, the root holds lost+found.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

if [ ! -x "$bin/format-image" ]; then
  echo "format-image was not built (KESTRUNE_BENCH=OFF); skipped"
  exit 0
fi
img="$KESTRUNE_ROOT/data/demo-drive.img"
mkdir -p "$(dirname "$img")"
rm -f "$img"
"$bin/format-image" "$img" 102400000
dumpe2fs -h "$img" 2>/dev/null |
  grep -E '^(Block count|Inode count|Reserved block count|Free blocks|Free inodes|Filesystem features|Filesystem state):'
e2fsck -fn "$img"
debugfs -R 'ls -l /' "$img" 2>/dev/null
rm -f "$img"
