#!/usr/bin/env bash
# The mail feed: kestrune serving its own drive with a simulated phone, on a
# private session bus. The property page (in the extension host
# kestrune-shell) saves a POP3 account on the phone's folder "Mail" and an
# Exchange-kind account (a Maildir) on "Office"; kestrune restarts the feed,
# the bus starts kestrunempipe, and the mails land in the folders through the
# drive (and so on the phone). The Sync Monitor lists both services. When
# kestrune quits it lets the feed go, and kestrunempipe ends 5 s later.
# Every process started here is ended by its id.
set -euo pipefail
source "$(dirname "$0")/../lib/private-bus.sh"

if [ ! -w /dev/fuse ]; then
  echo "(skipped: /dev/fuse is not available here)"
  exit 0
fi

# A root of its own: its drive, registry and bus stay apart from the other
# steps.
export KESTRUNE_ROOT="$KESTRUNE_ROOT/mail-feed"
demo="$KESTRUNE_ROOT/demo"
mnt="$KESTRUNE_ROOT/drives/M"
for m in "$mnt" "$KESTRUNE_ROOT/run/backing/0"; do
  fusermount3 -u -z "$m" 2>/dev/null || true
done
rm -rf "$KESTRUNE_ROOT"
mkdir -p "$demo"

kestrune="" bus="" pop3=""
# Driver services kestrune started outlive it, as drivers do: end them by
# the id in their pid file (only while that id is still the service's).
end_service() {
  local pidfile="$KESTRUNE_ROOT/run/$1.pid" pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$bin/$1")" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
}
# The mail feed the bus started, by the id the bus knows for its name.
feed_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kestrune.MailSyncService \
    2>/dev/null | awk '/uint32/ {print $2}'
}
cleanup() {
  [ -n "$kestrune" ] && kill "$kestrune" 2>/dev/null && wait "$kestrune" 2>/dev/null || true
  local feed
  feed=$(feed_pid || true)
  [ -n "$feed" ] && kill "$feed" 2>/dev/null || true
  [ -n "$pop3" ] && kill "$pop3" 2>/dev/null && wait "$pop3" 2>/dev/null || true
  end_service kestrunefd
  end_service kestrunefsd
  for m in "$mnt" "$KESTRUNE_ROOT/run/backing/0"; do
    if grep -q " $m " /proc/mounts; then fusermount3 -u -z "$m" || true; fi
  done
  [ -n "$bus" ] && kill "$bus" 2>/dev/null && wait "$bus" 2>/dev/null || true
}
trap cleanup EXIT

reg() { "$bin/kestrune-reg" add "$@" >/dev/null; }

# A POP3 server on 127.0.0.1 with one mail for jane, a few lines of Python.
cat >"$demo/pop3.py" <<'PY'
import socketserver, sys, time, email.utils
mail = ("From: Jane Doe <jane@example.org>\r\nTo: me@example.org\r\n"
        "Subject: Lunch on Friday\r\nDate: %s\r\nMessage-ID: <lunch@example.org>\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        "Shall we meet at noon by the fountain?\r\n") % email.utils.formatdate(time.time() + 7200)
mails = [("lunch-1", mail)]
def multiline(text):
    lines = [("." + l if l.startswith(".") else l) for l in text.split("\r\n")]
    return "\r\n".join(lines).rstrip("\r\n") + "\r\n.\r\n"
class Session(socketserver.StreamRequestHandler):
    def handle(self):
        send = lambda s: self.wfile.write(s.encode())
        send("+OK demo POP3 ready\r\n")
        user, authed = "", False
        for raw in self.rfile:
            verb, _, arg = raw.decode().strip().partition(" ")
            verb = verb.upper()
            if verb == "CAPA": send("+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n")
            elif verb == "USER": user = arg; send("+OK\r\n")
            elif verb == "PASS":
                authed = user == "jane" and arg == "pop-secret"
                send("+OK logged in\r\n" if authed else "-ERR [AUTH] wrong password\r\n")
            elif verb == "QUIT": send("+OK bye\r\n"); return
            elif not authed: send("-ERR not logged in\r\n")
            elif verb in ("NOOP", "RSET"): send("+OK\r\n")
            elif verb == "STAT": send("+OK %d %d\r\n" % (len(mails), sum(len(m) for _, m in mails)))
            elif verb in ("UIDL", "LIST"):
                send("+OK\r\n" + "".join("%d %s\r\n" % (i + 1, u if verb == "UIDL" else len(m))
                                         for i, (u, m) in enumerate(mails)) + ".\r\n")
            elif verb in ("RETR", "TOP"):
                n = int(arg.split()[0]) - 1
                text = mails[n][1] if verb == "RETR" else mails[n][1].split("\r\n\r\n")[0] + "\r\n"
                send("+OK\r\n" + multiline(text))
            else: send("-ERR unknown command\r\n")
server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Session)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$demo/pop3.py" >"$demo/pop3.port" &
pop3=$!
for _ in $(seq 100); do [ -s "$demo/pop3.port" ] && break; sleep 0.05; done
port=$(head -1 "$demo/pop3.port")

# A Maildir with one unread mail, the Exchange-kind account's mail store.
maildir="$demo/Maildir"
mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
now=$(date +%s)
cat >"$maildir/new/$now.M1P1.demo" <<EOF
From: Bob Smith <bob@example.org>
To: me@example.org
Subject: Quarterly report
Date: $(date -R -d "@$((now - 60))")
Content-Type: text/plain; charset=utf-8

The figures are in, and they look good.
EOF
reg 'HKCU\Software\Kestrune\MAPI' Maildir REG_SZ "$maildir"

# Installed as a desktop installs it: kestrunempipe and the extensions
# registered, the drive image made.
"$bin/kestrunempipe" /RegServer
for lib in kestrunefoldericon kestrunemenu kestruneprop; do
  "$bin/kestrune-shell" register "$bin/$lib.so"
done
reg 'HKCU\Software\Kestrune\mobile' Image REG_SZ "$KESTRUNE_ROOT/data/drive.img"
reg 'HKLM\Software\Kestrune\mobile' ImageSize REG_DWORD 0
mkdir -p "$KESTRUNE_ROOT/data"
QT_QPA_PLATFORM=offscreen "$bin/kestrune" -CreateImage 2>/dev/null
reg 'HKCU\Software\Kestrune\mobile' Drive REG_SZ M
reg 'HKCU\Software\Kestrune\mobile' MountWhenStartup REG_DWORD 1
reg 'HKCU\Software\Kestrune\mobile' LogWhenStartup REG_DWORD 1

# A phone with a folder for mail and one for the office.
"$bin/kestrune-phone" create MAIL-0001 --name "Mail Phone" --drive C: "Phone memory" 32M >/dev/null
phone="$KESTRUNE_ROOT/data/phones/MAIL-0001"
mkdir -p "$phone/C/Mail" "$phone/C/Office"
"$bin/kestrune-phone" attach MAIL-0001

# A private session bus that starts kestrunempipe by its activation entry;
# what the bus hands to the programs it starts: an offscreen display and the
# file the Sync Monitor lists its services into.
write_private_bus_conf "$demo/bus.conf" "$demo/bus"
export QT_QPA_PLATFORM=offscreen KESTRUNE_SYNC_MONITOR_LIST="$demo/monitor.txt"
dbus-daemon --config-file="$demo/bus.conf" --nofork 2>/dev/null &
bus=$!
for _ in $(seq 100); do [ -S "$demo/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$demo/bus"

echo "-- kestrune starts and mounts its drive M:"
"$bin/kestrune" 2>"$demo/kestrune.log" &
kestrune=$!
folder="$mnt/Mail Phone/Phone memory"
for _ in $(seq 600); do
  ls "$mnt/Mail Phone" "$folder" >/dev/null 2>&1 || true
  [ -d "$folder/Mail" ] && [ -d "$folder/Office" ] && break
  sleep 0.1
done
ls "$folder"

echo "-- the property page saves a POP3 account on Mail (127.0.0.1:$port, jane)"
echo pop-secret | "$bin/kestrune-shell" --no-launch props 'M:\Mail Phone\Phone memory\Mail' \
  --set Protocol=POP3 --set 'POP3 Server=127.0.0.1' --set "POP3 Server Port=$port" \
  --set 'POP3 Account=jane' --set 'Mail Feed/Seek Time=10 min' --set-secret 'POP3 Password' --apply
for _ in $(seq 600); do
  [ -n "$(find "$folder/Mail" -type f 2>/dev/null)" ] && break
  sleep 0.1
done
echo "-- the folder Mail on the drive:"
(cd "$folder/Mail" && find . -type f | sort)
echo "-- the mail, as the feed wrote it:"
find "$folder/Mail" -type f -exec cat {} \; | tr -d '\r' | sed -n '/^Subject/p;$p'

echo "-- an Exchange-kind account on Office (the Maildir $maildir)"
"$bin/kestrune-shell" --no-launch props 'M:\Mail Phone\Phone memory\Office' \
  --set Protocol=Exchange --set 'Sync Range=Get All Mails' --apply
for _ in $(seq 600); do
  [ -n "$(find "$folder/Office" -name '*.txt' 2>/dev/null)" ] && break
  sleep 0.1
done
echo "-- the folder Office on the drive:"
(cd "$folder/Office" && find . -type f | sort)
find "$folder/Office" -name '*.txt' -exec cat {} \; | tr -d '\r\357\273\277'
echo
echo "-- the phone got them too:"
(cd "$phone/C" && find Mail Office -type f | sort)

echo "-- the Sync Monitor's list (folder, type, next sync, state):"
rm -f "$demo/monitor.txt"
dbus-send --session --print-reply --dest=org.kestrune.MailSyncService \
  /org/kestrune/MailSyncService org.kestrune.MailSyncService.LaunchMonitor >/dev/null
for _ in $(seq 100); do [ -s "$demo/monitor.txt" ] && break; sleep 0.1; done
sed 's/\t/  |  /g' "$demo/monitor.txt"

echo "-- kestrune quits; it lets the feed go, and kestrunempipe ends 5 s later"
feed=$(feed_pid)
kill "$kestrune"
wait "$kestrune" && echo "   kestrune: exit code 0"
kestrune=""
start=$(date +%s)
for _ in $(seq 300); do kill -0 "$feed" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$feed" 2>/dev/null; then
  echo "   kestrunempipe still runs"
else
  echo "   kestrunempipe ended $(($(date +%s) - start)) s after kestrune"
fi
echo "-- the feed's log:"
sed 's/^/   /' "$KESTRUNE_ROOT/state/sync_root.log" | tr -d '\r'
