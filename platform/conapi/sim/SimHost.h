#pragma once
// The simulator's view of a phone's folders on the host: case-insensitive,
// case-preserving lookup, listings, used space and phone-side times.
#include "platform/conapi/ConaTypes.h"
#include "platform/conapi/sim/PhonePath.h"
#include "platform/conapi/sim/PhoneStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kestrune::conasim {

struct HostEntry {
    std::string name; // as stored
    bool folder = false;
    std::uint64_t size = 0;
    struct timespec mtime {};
    std::string host;             // full host path
    std::uint32_t attributes = 0; // extra bits (ExtraAttributes), when listed with them
};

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

// Files and folders of a host folder, sorted by name; with attributes, each
// with its extra attribute bits. Every entry is looked up from the folder.
std::vector<HostEntry> ListHost(const std::string& host, bool attributes = false);

// Bytes held by the files below a host folder.
std::uint64_t UsedBytes(const std::string& host);

// Whether bytes more fit on the drive after freed bytes are given back.
bool Fits(const DriveConfig& drive, const std::string& driveHost, std::uint64_t bytes,
          std::uint64_t freed);

// The phone's time of an entry: UTC, with the phone's skew and FAT rounding.
FILETIME PhoneTime(const DeviceConfig& config, const struct timespec& mtime);
// The same time as a timespec: what a copy to the PC gives the new file.
struct timespec PhoneTimeSpec(const DeviceConfig& config, const struct timespec& mtime);
// Host time that a phone-side FILETIME stands for (skew taken off again).
struct timespec HostTime(const DeviceConfig& config, const FILETIME& time);

// Extra attribute bits of an entry, from its "user.conasim.attr" attribute.
std::uint32_t ExtraAttributes(const std::string& host);

// The host folder of a drive (by name, ignoring case), or null.
const DriveConfig* FindDrive(const DeviceConfig& config, const std::string& name);

} // namespace kestrune::conasim
