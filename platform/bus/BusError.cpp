/*
 * Maps D-Bus error names to the HRESULTs this layer reports. The name is compared against fixed
 * names in turn, and the first match decides; any name that matches none gives E_FAIL. A failure
 * to connect first checks the two names that mean no bus is there, then falls through to the
 * general mapping.
 */
#include "platform/bus/BusError.h"

#include <sdbus-c++/Error.h>

namespace kestrune::bus {

HRESULT HResultFromBusErrorName(const std::string& name) {
    static const std::string prefix = "org.freedesktop.DBus.Error.";
    if (name == kErrorAccessDenied || name == prefix + "AuthFailed")
        return E_ACCESSDENIED;
    if (name == kErrorServiceUnknown || name == prefix + "NameHasNoOwner")
        return REGDB_E_CLASSNOTREG;
    // A prefix test: rfind at position 0 matches only names that begin with the Spawn. prefix, for
    // example "org.freedesktop.DBus.Error.Spawn.ChildExited".
    if (name.rfind(prefix + "Spawn.", 0) == 0)
        return CO_E_SERVER_EXEC_FAILURE;
    if (name == prefix + "NoReply" || name == prefix + "Timeout" || name == prefix + "TimedOut")
        return RPC_E_TIMEOUT;
    if (name == prefix + "Disconnected" || name == prefix + "NoServer" ||
        name == prefix + "NoNetwork")
        return RPC_E_DISCONNECTED;
    if (name == kErrorUnknownMethod || name == prefix + "UnknownObject" ||
        name == prefix + "UnknownInterface")
        return E_NOINTERFACE;
    if (name == kErrorInvalidArgs || name == prefix + "InvalidSignature")
        return E_INVALIDARG;
    if (name == prefix + "NoMemory")
        return E_OUTOFMEMORY;
    // System.Error names carry the errno that the bus library reports.
    if (name == "System.Error.ETIMEDOUT")
        return RPC_E_TIMEOUT;
    if (name == "System.Error.ENOTCONN" || name == "System.Error.ECONNRESET" ||
        name == "System.Error.ECONNREFUSED")
        return RPC_E_DISCONNECTED;
    return E_FAIL;
}

HRESULT HResultFromBusError(const sdbus::Error& error) {
    return HResultFromBusErrorName(error.getName());
}

HRESULT HResultFromBusConnectError(const sdbus::Error& error) {
    // The bus library names the trouble by its errno: no bus address known
    // (ENOMEDIUM) or a socket that is gone (FileNotFound); one that nothing
    // listens on (ECONNREFUSED) is a disconnect for any call.
    const std::string& name = error.getName();
    if (name == "System.Error.ENOMEDIUM" || name == "org.freedesktop.DBus.Error.FileNotFound")
        return RPC_E_DISCONNECTED;
    // Other names, ECONNREFUSED among them, take the general mapping, which turns ECONNREFUSED
    // into RPC_E_DISCONNECTED.
    return HResultFromBusError(error);
}

} // namespace kestrune::bus
