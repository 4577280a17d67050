/*
 * Maps each simulated phone to a folder under the data directory and turns its device.ini into a
 * DeviceConfig and back. ReadDevice checks the serial, loads the file and passes its text to
 * ParseDeviceIni. WriteDevice checks every field, creates the phone and drive folders, then writes
 * device.ini as a ".new" file and renames it over the old one. ListSerials, IsAttached and
 * SetAttached use the same layout, and a folder counts as a phone only while it holds a regular
 * device.ini. The name checks keep serials and drive folders to single path components that cannot
 * collide with the faults, stalled, attached or device.ini files.
 */
#include "platform/conapi/sim/PhoneStore.h"

#include "platform/conapi/sim/IniFile.h"
#include "platform/paths/Locations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::conasim {

namespace {

// Any other text, including "TRUE" or "on", reads as false.
bool ParseBool(const std::string& v) {
    return v == "1" || v == "true" || v == "yes";
}

bool ParseUnsigned(const std::string& v, std::uint64_t* out) {
    // At most 19 digits keeps n below 10^19, which fits in 64 bits, so the loop cannot wrap; "", a
    // sign, spaces and any non-digit are refused.
    if (v.empty() || v.size() > 19)
        return false;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *out = n;
    return true;
}

// A leading "-" negates the parsed digits; "+5" and "--5" are refused because ParseUnsigned
// accepts digits only.
bool ParseSigned(const std::string& v, std::int64_t* out) {
    std::uint64_t n = 0;
    if (!v.empty() && v[0] == '-') {
        if (!ParseUnsigned(v.substr(1), &n))
            return false;
        *out = -static_cast<std::int64_t>(n);
        return true;
    }
    if (!ParseUnsigned(v, &n))
        return false;
    *out = static_cast<std::int64_t>(n);
    return true;
}

// A drive folder must be one component directly inside the phone folder. It may not be empty,
// start with "." (which also rules out "." and ".."), hold a slash, backslash or NUL, or be one of
// the phone folder's own files, so a drive can never sit on top of device.ini or the marker.
bool IsPlainFolderName(const std::string& s) {
    if (s.empty() || s[0] == '.' || s == kFaultsFile || s == kStalledFile || s == kAttachedMarker ||
        s == kDeviceIni)
        return false;
    return s.find_first_of("/\\") == std::string::npos && s.find('\0') == std::string::npos;
}

// Checked before writing, because a line break inside a value would split it across lines of
// device.ini.
bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

} // namespace

std::string PhonesDir() {
    return paths::DataDir() + "/phones";
}

std::string PhoneDir(const std::string& serial) {
    return PhonesDir() + "/" + serial;
}

std::string GlobalFaultsPath() {
    return PhonesDir() + "/" + kFaultsFile;
}

std::string PhoneFaultsPath(const std::string& serial) {
    return PhoneDir(serial) + "/" + kFaultsFile;
}

std::string GlobalStalledPath() {
    return PhonesDir() + "/" + kStalledFile;
}

std::string PhoneStalledPath(const std::string& serial) {
    return PhoneDir(serial) + "/" + kStalledFile;
}

bool IsValidSerial(const std::string& serial) {
    // "faults" beside the phones is the file of rules for every phone,
    // "stalled" what its stall rules held.
    if (serial.empty() || serial.size() > 64 || serial[0] == '.' || serial == kFaultsFile ||
        serial == kStalledFile)
        return false;
    // Only ASCII letters, digits and . _ - pass, so a serial can never contain a slash and
    // PhoneDir(serial) stays one level below PhonesDir; "A1-x" passes, "a/b" fails.
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// Exactly two characters: "C:" and "e:" pass, "CC:", "1:" and "C" fail; the letter's case is kept
// as given.
bool IsValidDriveName(const std::string& name) {
    return name.size() == 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The optional keys are written only when they differ from their defaults, so a plain phone's
// [device] holds just name and model; each drive gets its own [drive] section in vector order,
// which ParseDeviceIni reads back in that same order.
std::string FormatDeviceIni(const DeviceConfig& config) {
    std::vector<IniSection> sections;
    IniSection device{"device", {{"name", config.friendlyName}, {"model", config.model}}};
    if (config.fatTimes)
        device.values.emplace_back("fat_times", "1");
    if (config.timeSkew != 0)
        device.values.emplace_back("time_skew", std::to_string(config.timeSkew));
    sections.push_back(device);
    for (const auto& d : config.drives) {
        sections.push_back(IniSection{"drive",
                                      {{"name", d.name},
                                       {"label", d.label},
                                       {"capacity", std::to_string(d.capacity)},
                                       {"folder", d.folder}}});
    }
    return FormatIni(sections);
}

// Sections other than [device] and [drive] are ignored, and a later [device] section replaces the
// fields set by an earlier one.
std::optional<DeviceConfig> ParseDeviceIni(const std::string& serial, const std::string& text,
                                           std::string* error) {
    auto sections = ParseIni(text, error);
    if (!sections)
        return std::nullopt;
    DeviceConfig c;
    c.serial = serial;
    bool haveDevice = false;
    for (const auto& s : *sections) {
        if (s.name == "device") {
            haveDevice = true;
            // A missing name or model reads as empty text, not as an error.
            c.friendlyName = s.Get("name").value_or("");
            c.model = s.Get("model").value_or("");
            c.fatTimes = ParseBool(s.Get("fat_times").value_or("0"));
            if (auto skew = s.Get("time_skew"); skew && !ParseSigned(*skew, &c.timeSkew)) {
                if (error)
                    *error = "time_skew is not a number";
                return std::nullopt;
            }
        } else if (s.name == "drive") {
            DriveConfig d;
            d.name = s.Get("name").value_or("");
            d.label = s.Get("label").value_or("");
            if (!IsValidDriveName(d.name)) {
                if (error)
                    *error = "drive name \"" + d.name + "\" is not a letter and \":\"";
                return std::nullopt;
            }
            // Without a folder key a drive lives in a folder named after its letter: drive "E:"
            // uses folder "E".
            d.folder = s.Get("folder").value_or(d.name.substr(0, 1));
            if (!IsPlainFolderName(d.folder)) {
                if (error)
                    *error = "drive folder \"" + d.folder + "\" is not a plain folder name";
                return std::nullopt;
            }
            // A missing capacity means 0, no limit; "-1" or "1e9" is refused.
            if (!ParseUnsigned(s.Get("capacity").value_or("0"), &d.capacity)) {
                if (error)
                    *error = "capacity of " + d.name + " is not a number of bytes";
                return std::nullopt;
            }
            c.drives.push_back(d);
        }
    }
    // A file with only [drive] sections is refused.
    if (!haveDevice) {
        if (error)
            *error = "no [device] section";
        return std::nullopt;
    }
    return c;
}

// A file that exists but cannot be opened is reported as "no such phone", the same as a missing
// one.
std::optional<DeviceConfig> ReadDevice(const std::string& serial, std::string* error) {
    // The serial is checked before it becomes part of a path.
    if (!IsValidSerial(serial)) {
        if (error)
            *error = "not a valid serial";
        return std::nullopt;
    }
    std::ifstream in(PhoneDir(serial) + "/" + kDeviceIni, std::ios::binary);
    if (!in) {
        if (error)
            *error = "no such phone";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseDeviceIni(serial, text.str(), error);
}

bool WriteDevice(const DeviceConfig& config, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return false;
    };
    // Every check runs before anything is created on disk, so a refused config leaves no folders
    // behind.
    if (!IsValidSerial(config.serial))
        return fail("not a valid serial: use 1 to 64 of A-Z a-z 0-9 . _ - (not first \".\")");
    if (HasLineBreak(config.friendlyName) || HasLineBreak(config.model))
        return fail("names must not hold line breaks");
    for (const auto& d : config.drives) {
        if (!IsValidDriveName(d.name))
            return fail("drive name \"" + d.name + "\" is not a letter and \":\"");
        if (HasLineBreak(d.label))
            return fail("labels must not hold line breaks");
        if (!IsPlainFolderName(d.folder))
            return fail("drive folder \"" + d.folder + "\" is not a plain folder name");
    }
    const std::string dir = PhoneDir(config.serial);
    if (!paths::EnsureDir(dir))
        return fail("cannot create " + dir);
    for (const auto& d : config.drives)
        if (!paths::EnsureDir(DriveHostPath(config, d)))
            return fail("cannot create the folder of drive " + d.name);
    // Writing to "device.ini.new" and renaming it replaces device.ini in one step, so a reader
    // sees either the old file or the new one.
    const std::string target = dir + "/" + kDeviceIni;
    const std::string tmp = target + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << FormatDeviceIni(config);
        if (!out.flush())
            return fail("cannot write " + tmp);
    }
    // If the rename fails, the temporary file is removed so that no stale ".new" file is left.
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        unlink(tmp.c_str());
        return fail("cannot write " + target);
    }
    return true;
}

// A missing phones folder gives an empty list.
std::vector<std::string> ListSerials() {
    std::vector<std::string> out;
    DIR* d = opendir(PhonesDir().c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // This skips "." and ".." as well as any entry whose name is not a valid serial.
        if (!IsValidSerial(name))
            continue;
        struct stat st;
        // stat follows links, and only a regular device.ini makes a folder a phone; a folder
        // without one is not listed.
        if (stat((PhoneDir(name) + "/" + kDeviceIni).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(name);
    }
    closedir(d);
    // readdir returns entries in no set order, so sorting gives callers the same order every time.
    std::sort(out.begin(), out.end());
    return out;
}

bool IsAttached(const std::string& serial) {
    if (!IsValidSerial(serial))
        return false;
    struct stat st;
    // lstat makes the marker's mere presence count, whatever kind of entry it is, even a dangling
    // link.
    return lstat((PhoneDir(serial) + "/" + kAttachedMarker).c_str(), &st) == 0;
}

bool SetAttached(const std::string& serial, bool attached) {
    if (!IsValidSerial(serial)) {
        errno = EINVAL;
        return false;
    }
    struct stat st;
    // A phone without device.ini can be neither attached nor detached; errno is left as stat set
    // it.
    if (stat((PhoneDir(serial) + "/" + kDeviceIni).c_str(), &st) != 0)
        return false;
    const std::string marker = PhoneDir(serial) + "/" + kAttachedMarker;
    if (attached) {
        // O_CREAT without O_EXCL lets attaching an already attached phone succeed and leave the
        // marker as it is.
        const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }
    // Detaching a phone that was not attached counts as success.
    return unlink(marker.c_str()) == 0 || errno == ENOENT;
}

// The folder is joined as stored; only ParseDeviceIni and WriteDevice keep it a plain name.
std::string DriveHostPath(const DeviceConfig& config, const DriveConfig& drive) {
    return PhoneDir(config.serial) + "/" + drive.folder;
}

} // namespace kestrune::conasim
