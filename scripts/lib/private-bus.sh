# A private session bus for scripts that run kestrune apart from the
# desktop's own bus: the bus starts services from the activation files
# /RegServer writes under $KESTRUNE_ROOT/data (or in SERVICES-DIR, for a
# user without KESTRUNE_ROOT: ~/.local/share/dbus-1/services).
#
#   write_private_bus_conf CONF-FILE SOCKET-PATH [SERVICES-DIR]
write_private_bus_conf() {
  cat >"$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${3:-$KESTRUNE_ROOT/data/dbus-1/services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
EOF
}
