#pragma once
// Who is calling: the uid the bus daemon knows for a connection's name.
#include <optional>
#include <string>
#include <sys/types.h>

namespace sdbus {
class IProxy;
}

namespace kestrune::bus {

// Asks the bus (org.freedesktop.DBus.GetConnectionUnixUser) through a
// proxy to the bus driver; nothing when the bus cannot tell.
std::optional<uid_t> GetConnectionUnixUser(sdbus::IProxy& busDriver, const std::string& name);

} // namespace kestrune::bus
