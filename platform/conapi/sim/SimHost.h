#pragma once
// The simulator's view of a phone's folders on the host: entries, listings,
// used space and phone-side times. Lookups by name are in HostLookup.h.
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

// The entry called name in folder host as it is now; none when it is neither a
// file nor a folder (links and others are invisible) or does not exist.
std::optional<HostEntry> StatHost(const std::string& host, const std::string& name);

// Files and folders of a host folder, sorted by name; with attributes, each
// with its extra attribute bits. Every entry is looked up from the folder.
std::vector<HostEntry> ListHost(const std::string& host, bool attributes = false);

// Bytes held by the files below a host folder, walked now.
std::uint64_t UsedBytes(const std::string& host);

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
