/*
 * Checks an encoding name and sends it once over the driver's control socket in a zero-filled
 * fixed buffer, and wraps the LockRefresh read as a callable.
 */
#include "kestrune/core/driver/SetDriveEncoding.h"

#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/fsd/FsdSocketDevice.h"
#include "platform/registry/Registry.h"

#include <cstring>

namespace kestrune {

BOOL SetDriveEncoding(const std::string& name, const std::string& socketPath) {
    char buffer[FSD_ENCODING_BUFFER_SIZE] = {};
    // Using >= keeps at least one trailing zero, so a name that would fill the buffer is refused
    // rather than cut.
    if (name.empty() || name.size() >= sizeof buffer) {
        return FALSE;
    }
    for (char c : name) {
        // Only printable ASCII, 0x20 to 0x7E, passes; the casts keep bytes above 0x7F from
        // comparing as negative.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            return FALSE;
        }
    }
    std::memcpy(buffer, name.data(), name.size());
    return FsdSendOnce(socketPath, IOCTL_FSD_SET_ENCODING, buffer, sizeof buffer,
                       static_cast<DWORD>(name.size()));
}

std::function<bool(DWORD&)> LockRefreshFromSettings() {
    return [](DWORD& value) {
        return SUCCEEDED(CSystemProperties::Instance().GetLockRefresh(value, HKEY_CURRENT_USER));
    };
}

} // namespace kestrune
