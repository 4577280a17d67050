#!/usr/bin/env bash
# A simulated phone: made with kestrune-phone, given a picture on its memory
# card, attached and listed. Running the demo again reuses the phone.
set -euo pipefail

serial=DEMO-0001
listing=$("$bin/kestrune-phone" list)
if ! grep -q "^$serial " <<<"$listing"; then
  "$bin/kestrune-phone" create "$serial" --name "Demo Phone" --model "Demo 6630" \
    --drive C: "Phone memory" 32M --drive E: "Memory card" 128M
fi
images="$KESTRUNE_ROOT/data/phones/$serial/E/Images"
mkdir -p "$images"
printf 'not really a picture\n' >"$images/holiday.jpg"
"$bin/kestrune-phone" attach "$serial"
"$bin/kestrune-phone" list
