#!/usr/bin/env bash
# The settings store: the installation's defaults sit in the machine hive;
# at start-up kestrune copies what the user lacks into the user's hive.
set -euo pipefail
reg="$bin/kestrune-reg"
key='Software\Kestrune\mobile'

# The settings start from nothing, as on a new machine.
rm -f "$KESTRUNE_ROOT"/config/hkcu.db* "$KESTRUNE_ROOT"/machine/hklm.db*

echo "-- machine defaults, as an installation writes them"
"$reg" add "HKLM\\$key" SyncTime REG_DWORD 5
"$reg" add "HKLM\\$key" ImageSize REG_DWORD 0x3
"$reg" add "HKLM\\$key" Image REG_SZ "$KESTRUNE_ROOT/data/drive.img"
"$reg" add "HKLM\\$key" ProgressUsed REG_DWORD 1
"$reg" query "HKLM\\$key"

echo "-- the user's own choice, made before the first start"
"$reg" add "HKCU\\$key" SyncTime REG_DWORD 2

echo "-- start-up: the store copies what the user lacks (and writes back the refresh defaults)"
"$bin/kestrune-settings"

echo "-- the user's hive afterwards, read with other letter case"
"$reg" query 'HKCU\SOFTWARE\KESTRUNE\Mobile'
ls -l "$KESTRUNE_ROOT/config/hkcu.db" | awk '{print "user hive:", $1, $NF}'

echo "-- a user who cannot write the machine hive is refused"
if KESTRUNE_HKLM_READONLY=1 "$reg" add "HKLM\\$key" SyncTime REG_DWORD 1; then
  echo "unexpected: the write went through" >&2
  exit 1
fi
echo "(refused, as it should be)"
