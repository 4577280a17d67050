#pragma once
// The simulated phones on disk. Each phone is a folder
// DataDir()/phones/<serial> holding device.ini (friendly name, model, memory
// drives in order), one folder per memory drive, an optional "faults" file
// and, while the phone is connected, the marker file "attached".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::conasim {

struct DriveConfig {
    std::string name;           // as the phone reports it: "C:", "E:"
    std::string label;          // the drive's label, as given
    std::uint64_t capacity = 0; // bytes; 0 = no limit
    std::string folder;         // host folder inside the phone folder
};

struct DeviceConfig {
    std::string serial;
    std::string friendlyName;
    std::string model;
    std::vector<DriveConfig> drives; // in the order the phone lists them
    bool fatTimes = false;           // report times rounded down to 2 seconds
    std::int64_t timeSkew = 0;       // seconds added to every reported time
};

constexpr const char* kAttachedMarker = "attached";
constexpr const char* kDeviceIni = "device.ini";
constexpr const char* kFaultsFile = "faults";
constexpr const char* kStalledFile = "stalled";

// DataDir()/phones.
std::string PhonesDir();
std::string PhoneDir(const std::string& serial);
// Rules that apply to every phone and to the device-manager calls.
std::string GlobalFaultsPath();
std::string PhoneFaultsPath(const std::string& serial);
// Beside each file of rules: the calls its stall rules held, one line
// "FUNCTION SUBJECT" each, written as the wait begins.
std::string GlobalStalledPath();
std::string PhoneStalledPath(const std::string& serial);

// A serial is a folder name: 1..64 of A-Z a-z 0-9 . _ - , not starting with "."
// and not "faults" or "stalled".
bool IsValidSerial(const std::string& serial);
// A drive name is a letter followed by ":".
bool IsValidDriveName(const std::string& name);

// Text of device.ini, and back. Parsing checks drive names, sizes and that
// every drive folder is a plain name inside the phone folder.
std::string FormatDeviceIni(const DeviceConfig& config);
std::optional<DeviceConfig> ParseDeviceIni(const std::string& serial, const std::string& text,
                                           std::string* error);

// Reads DataDir()/phones/<serial>/device.ini; nullopt when the phone does
// not exist or its file is unusable (*error says which).
std::optional<DeviceConfig> ReadDevice(const std::string& serial, std::string* error = nullptr);
// Creates the phone folder, its drive folders and device.ini (replaced
// atomically). False with *error on failure.
bool WriteDevice(const DeviceConfig& config, std::string* error);

// The serials of every phone folder, sorted.
std::vector<std::string> ListSerials();
bool IsAttached(const std::string& serial);
// Creates or removes the marker. False (errno set) when the phone does not
// exist or the marker cannot be changed.
bool SetAttached(const std::string& serial, bool attached);

// Host path of a drive's folder.
std::string DriveHostPath(const DeviceConfig& config, const DriveConfig& drive);

} // namespace kestrune::conasim
