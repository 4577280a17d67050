#pragma once
// Finding a phone's folders and entries on the host by name, as the phone
// does: case-insensitive and case-preserving; and the space a memory drive
// has left. Names that differ only in letter case and the bytes a drive
// holds are answered from a live index of the phone's folders (kept by
// inotify, so changes made beside the simulator are seen too); without one,
// by reading the folders.
#include "platform/conapi/sim/PhonePath.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/conapi/sim/SimHost.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::conasim {

struct ResolvedFolder {
    bool root = false;                  // the list of memory drives
    const DriveConfig* drive = nullptr; // points into the config it was resolved with
    std::string host;                   // host folder (empty at the root)
};

// Resolves a phone folder. ECONA_FOLDER_NOT_FOUND when the drive or a folder
// on the way does not exist.
std::uint32_t ResolveFolder(const DeviceConfig& config, const PhoneLocation& loc,
                            ResolvedFolder* out);

// The entry of folder host whose name equals name, exactly or else ignoring
// ASCII case. Only files and folders count (links and others are invisible).
std::optional<HostEntry> FindEntry(const std::string& host, const std::string& name);

// The file called name in a resolved folder, as FindEntry finds it; none at
// the root (the memory drives) and none when the name is a folder.
std::optional<HostEntry> FindFile(const ResolvedFolder& folder, const std::string& name);

// Whether bytes more fit on the drive after freed bytes are given back.
bool Fits(const DriveConfig& drive, const std::string& driveHost, std::uint64_t bytes,
          std::uint64_t freed);

} // namespace kestrune::conasim
