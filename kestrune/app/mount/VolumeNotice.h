#pragma once
// Announcing a drive that came or went, so that views of the drives refresh.
// The notices go to the installed notifier (none by default: a desktop here
// learns of mounts by itself); tests install a recorder.
#include "platform/win/WinTypes.h"

#include <memory>

namespace kestrune {

constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_VOLUME = 2;

struct DEV_BROADCAST_VOLUME {
    DWORD dbcv_size = 20;
    DWORD dbcv_devicetype = DBT_DEVTYP_VOLUME;
    DWORD dbcv_reserved = 0;
    DWORD dbcv_unitmask = 0;
    WORD dbcv_flags = 0;
};

// The notice for drive index 0 (A:) to 25 (Z:).
DEV_BROADCAST_VOLUME MakeVolumeNotice(int driveIndex);

class IVolumeNotifier {
public:
    virtual ~IVolumeNotifier() = default;
    // A device-change notice (DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE).
    virtual void DeviceChange(DWORD event, const DEV_BROADCAST_VOLUME& volume) = 0;
    // Views of the whole desktop should refresh.
    virtual void GlobalEvents() = 0;
};

// Installs the notifier for the process; null removes it.
void SetVolumeNotifier(std::shared_ptr<IVolumeNotifier> notifier);

void BroadcastDriveArrival(int driveIndex);
void BroadcastDriveRemoval(int driveIndex);
void NotifyShellGlobalEvents();

} // namespace kestrune
