#!/usr/bin/env bash
# Kestrune installed as a user installs it, run from the installation alone.
#
#   InstalledProgramTest.sh BUILD-DIR SOURCE-DIR
#
# `cmake --install` lays the build out in a temporary prefix: the programs,
# the modules, the desktop entry (desktop-file-validate) and the theme icons
# are where desktops look, and nothing else (no test, no helper) is there.
# Then, in a mount namespace of its own where the build and source trees are
# hidden under empty folders (so nothing may reach back into them), the
# installed programs run on a private session bus: /RegServer writes
# activation files naming the installed programs; kestrune makes its drive
# image, mounts its drive offscreen and serves a simulated phone, whose
# folder is listed through the drive; the installed shell extensions
# exclude a file through kestrune and show its overlay with the installed
# icon; kestrune's restart of the mail feed starts the installed
# kestrunempipe by bus activation. Every process started is ended by its
# id, every mount undone; the namespace takes nothing along, and holds on to
# no drive of another program.
set -euo pipefail
# (Read before the source tree is hidden.)
source "${@: -1}/scripts/lib/test-stack.sh"
source "${@: -1}/scripts/lib/private-bus.sh"

if [ "$1" != "--inside" ]; then
  build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
  skip_unless_able fuse2fs
  tmp=$(mktemp -d /tmp/kestrune-install.XXXXXX)
  prefix=$tmp/prefix
  # The installation writes the machine hive of the root the programs run
  # with below, never the machine's own.
  KESTRUNE_ROOT=$tmp/root cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || {
    cat "$tmp/install.log"
    rm -rf "$tmp"
    fail "cmake --install failed"
  }

  # Every product file of the build is installed but the programs that
  # draw the documentation's pictures; nothing else lands in bin/ or among
  # the modules.
  product=$build/kestrune-product-files.txt
  installed=$(cd "$prefix" && find bin lib -type f | sort)
  problems=""
  while IFS=$'\t' read -r path target _; do
    [ "${path%/*}" = "$build/bin" ] || continue
    case "$target" in *-screenshots) continue ;; esac
    [[ $'\n'"$installed"$'\n' == *"/${path##*/}"$'\n'* ]] || problems+=" missing:${path##*/}"
  done <"$product"
  products=$(cut -f1 "$product")
  while read -r file; do
    [[ $'\n'"$products"$'\n' == *"/${file##*/}"$'\n'* ]] || problems+=" not-a-product:$file"
  done <<<"$installed"
  [ -z "$problems" ] || { rm -rf "$tmp"; fail "installed files:$problems"; }

  entry=$prefix/share/applications/kestrune.desktop
  desktop-file-validate "$entry" || { rm -rf "$tmp"; fail "the desktop entry is not valid"; }
  grep -qx "Exec=$prefix/bin/kestrune" "$entry" || { rm -rf "$tmp"; fail "Exec: $(grep ^Exec "$entry")"; }
  icon=$(sed -n 's/^Icon=//p' "$entry")
  for size in 16 32 48 256; do
    [ -f "$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png" ] ||
      { rm -rf "$tmp"; fail "no $size px icon $icon"; }
  done
  # Each overlay icon of the extensions has its emblem in the theme.
  for ico in "$prefix"/share/kestrune/kestrunefoldericon.icons/*.ico; do
    name=emblem-kestrunefoldericon-$(basename "$ico" .ico).png
    [ -f "$prefix/share/icons/hicolor/16x16/emblems/$name" ] || { rm -rf "$tmp"; fail "no emblem $name"; }
  done

  enter_namespace "$tmp" "$build" "$src"
fi

# --- inside the namespace ----------------------------------------------------
tmp=$2 build=$3 src=$4
# Copies of the drives of programs and tests running beside this one are let
# go at once.
release_outside_mounts
prefix=$tmp/prefix bin=$tmp/prefix/bin
export KESTRUNE_ROOT=$tmp/root
run=$KESTRUNE_ROOT/run mnt=$KESTRUNE_ROOT/drives/K
mkdir -p "$KESTRUNE_ROOT/data"

kestrune="" bus="" feed=""
cleanup() {
  set +e
  end_process "$kestrune"
  end_process "$feed"
  end_service kestrunefd
  end_service kestrunefsd
  for m in "$mnt" "$run/backing/0"; do
    if grep -q " $m " /proc/self/mounts; then fusermount3 -u -z "$m"; fi
  done
  end_process "$bus"
  for d in "$src" "$build"; do
    if grep -q " $d " /proc/self/mounts; then umount "$d"; fi
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# The build and source trees out of sight.
for d in "$build" "$src"; do
  mount -t tmpfs -o ro,size=16k kestrune-hidden "$d"
done
[ ! -e "$build/bin/kestrune" ] || fail "the build tree is still in sight"

reg() { "$bin/kestrune-reg" add "$@" >/dev/null; }

write_private_bus_conf "$tmp/bus.conf" "$tmp/bus"
export QT_QPA_PLATFORM=offscreen KESTRUNE_QUIT_TIMEOUT_MS=3000
dbus-daemon --config-file="$tmp/bus.conf" --nofork 2>/dev/null &
bus=$!
for _ in $(seq 100); do [ -S "$tmp/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/bus"

# Registration names the installed programs.
"$bin/kestrune" /RegServer || fail "kestrune /RegServer"
"$bin/kestrunempipe" /RegServer || fail "kestrunempipe /RegServer"
services=$KESTRUNE_ROOT/data/dbus-1/services
grep -qx "Exec='$bin/kestrune' '-Embedding'" "$services/org.kestrune.FileSystemPxyService.service" ||
  fail "$(cat "$services/org.kestrune.FileSystemPxyService.service")"
grep -qx "Exec='$bin/kestrunempipe' '-Embedding'" "$services/org.kestrune.MailSyncService.service" ||
  fail "$(cat "$services/org.kestrune.MailSyncService.service")"
for lib in kestrunefoldericon kestrunemenu kestruneprop; do
  "$bin/kestrune-shell" register "$prefix/lib/kestrune/$lib.so" >/dev/null || fail "register $lib"
done

# A phone with a note, and a drive of kestrune's own.
"$bin/kestrune-phone" create INST-0001 --name "Installed Phone" --drive C: "Phone memory" 32M >/dev/null
phone=$KESTRUNE_ROOT/data/phones/INST-0001
mkdir -p "$phone/C/Notes"
printf 'shopping: milk, bread\n' >"$phone/C/Notes/list.txt"
"$bin/kestrune-phone" attach INST-0001 >/dev/null
reg 'HKCU\Software\Kestrune\mobile' Image REG_SZ "$KESTRUNE_ROOT/data/drive.img"
reg 'HKLM\Software\Kestrune\mobile' ImageSize REG_DWORD 0
"$bin/kestrune" -CreateImage 2>"$tmp/create.log" || fail "kestrune -CreateImage: $(cat "$tmp/create.log")"
reg 'HKCU\Software\Kestrune\mobile' Drive REG_SZ K
reg 'HKCU\Software\Kestrune\mobile' MountWhenStartup REG_DWORD 1

"$bin/kestrune" >"$tmp/kestrune.log" 2>&1 &
kestrune=$!
notes="$mnt/Installed Phone/Phone memory/Notes"
for _ in $(seq 600); do
  ls "$mnt/Installed Phone" "$mnt/Installed Phone/Phone memory" "$notes" >/dev/null 2>&1 || true
  [ -f "$notes/list.txt" ] && break
  kill -0 "$kestrune" 2>/dev/null || break
  sleep 0.1
done
[ "$(cat "$notes/list.txt" 2>/dev/null)" = "shopping: milk, bread" ] ||
  fail "the phone's folder never showed on the drive: $(cat "$tmp/kestrune.log")"
for service in kestrunefsd kestrunefd; do
  [ "$(readlink "/proc/$(cat "$run/$service.pid")/exe")" = "$bin/$service" ] ||
    fail "$service is not the installed one"
done

# The installed extensions exclude the note through kestrune; its overlay
# comes with the installed icon.
"$bin/kestrune-shell" --no-launch menu "$notes/list.txt" --invoke "Ignore from Synchronization" \
  >/dev/null || fail "the menu's command"
overlay=$("$bin/kestrune-shell" overlay "$notes/list.txt")
[[ "$overlay" == *"ServiceOverlayFolderIcon"*"$prefix/share/kestrune/kestrunefoldericon.icons/201.ico" ]] ||
  fail "overlay: $overlay"

# kestrune restarts the mail feed: the bus starts the installed kestrunempipe.
dbus-send --session --print-reply --dest=org.kestrune.FileSystemPxyService \
  /org/kestrune/FileSystemPxyService org.kestrune.FileSystemPxyService.RestartMailSync \
  >/dev/null || fail "RestartMailSync"
for _ in $(seq 300); do
  feed=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kestrune.MailSyncService \
    2>/dev/null | awk '/uint32/ {print $2}') || true
  [ -n "$feed" ] && break
  sleep 0.1
done
[ -n "$feed" ] || fail "the mail feed never started"
[ "$(readlink "/proc/$feed/exe")" = "$bin/kestrunempipe" ] ||
  fail "the bus started $(readlink "/proc/$feed/exe")"
echo "ok: the installation runs from $prefix alone"
