/*
 * Looks up the uid of a connection by calling the bus driver's GetConnectionUnixUser with a
 * ten-second time-out, and turns any sdbus error into an empty result instead of an exception.
 */
#include "platform/bus/PeerCredentials.h"

#include <sdbus-c++/sdbus-c++.h>

namespace kestrune::bus {

std::optional<uid_t> GetConnectionUnixUser(sdbus::IProxy& busDriver, const std::string& name) {
    try {
        std::uint32_t uid = 0;
        busDriver.callMethod("GetConnectionUnixUser")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(std::chrono::seconds(10))
            .withArguments(name)
            .storeResultsTo(uid);
        return static_cast<uid_t>(uid);
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

} // namespace kestrune::bus
