#pragma once
// The drive's arrival and removal announced on the session bus, so that
// file managers and the other programs of the desktop can refresh their
// views (what the volume broadcast and the shell's global-events notice do
// for the desktop's windows elsewhere). The signals of the object
// /org/kestrune/Drives, interface org.kestrune.Drives:
//   DriveArrival(s drive, s mountPoint)   a drive was made: "K:" and the
//                                         folder users open
//   DriveRemoval(s drive, s mountPoint)   the drive was removed
//   GlobalEvents()                        views of the drives should refresh
// Without a session bus nothing is sent.
#include "kestrune/app/mount/VolumeNotice.h"

#include <memory>

namespace kestrune {

inline constexpr const char* kDriveNoticesPath = "/org/kestrune/Drives";
inline constexpr const char* kDriveNoticesInterface = "org.kestrune.Drives";

// The notifier that sends the signals above.
std::shared_ptr<IVolumeNotifier> MakeBusVolumeNotifier();

// Installs the bus notifier for the life of the object (the program keeps
// one while it runs) and removes it again.
class DriveNotices {
public:
    DriveNotices();
    ~DriveNotices();
    DriveNotices(const DriveNotices&) = delete;
    DriveNotices& operator=(const DriveNotices&) = delete;
};

} // namespace kestrune
