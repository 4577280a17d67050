#pragma once
// Results of calls across the bus. Methods answer with an HRESULT of their
// own; a D-Bus error only ever means the call did not reach the object or
// its answer did not come back, and maps to the HRESULT a COM client would
// have seen for the same trouble.
#include <string>

#include "platform/win/HResult.h"

namespace sdbus {
class Error;
}

namespace kestrune::bus {

// D-Bus error names used by this layer.
inline constexpr const char* kErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* kErrorFailed = "org.freedesktop.DBus.Error.Failed";
inline constexpr const char* kErrorServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr const char* kErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";

// The HRESULT of a failed bus call, by the D-Bus error's name.
HRESULT HResultFromBusErrorName(const std::string& name);
HRESULT HResultFromBusError(const sdbus::Error& error);
// The HRESULT of a failure to open the session bus connection. A bus whose
// socket is gone or refuses the connection is a bus that is not there: the
// caller sees the disconnect it would see had the bus ended under it.
HRESULT HResultFromBusConnectError(const sdbus::Error& error);

} // namespace kestrune::bus
