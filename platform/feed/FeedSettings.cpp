/*
 * Reads the feed settings from the registry, the user hive before the machine hive, and falls back
 * to built-in defaults. An empty string or a zero number counts as not set, so the lookup moves on
 * to the machine value and then to the default.
 */
#include "platform/feed/FeedSettings.h"

#include "platform/feed/FeedModule.h"
#include "platform/paths/Locations.h"
#include "platform/registry/RegKey.h"

namespace kestrune::feed {

namespace {

std::string Setting(const char* name) {
    // For example, an empty FeedCAFile for the user and a path for the machine yields the
    // machine's path.
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        RegKey key;
        std::string value;
        if (key.Open(hive, kFeedSettingsKey) == ERROR_SUCCESS &&
            key.QueryString(name, value) == ERROR_SUCCESS && !value.empty())
            return value;
    }
    return {};
}

// A REG_DWORD setting; 0 when it is missing, of another type or 0.
DWORD NumberSetting(const char* name) {
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        RegKey key;
        DWORD value = 0;
        if (key.Open(hive, kFeedSettingsKey) == ERROR_SUCCESS &&
            key.QueryDWORD(name, value) == ERROR_SUCCESS && value != 0)
            return value;
    }
    return 0;
}

} // namespace

std::string FeedAlbumFolder() {
    std::string folder = Setting(kFeedAlbumFolderValue);
    return folder.empty() ? paths::DataDir() + "/albums" : folder;
}

std::string FeedCAFile() {
    return Setting(kFeedCAFileValue);
}

std::chrono::seconds FeedCallDeadline() {
    const DWORD seconds = NumberSetting(kFeedCallDeadlineValue);
    // A FeedCallDeadline of 600 gives 600 s; a missing value or 0 gives the default of 1800 s.
    return seconds != 0 ? std::chrono::seconds(seconds) : kDefaultFeedCallDeadline;
}

std::size_t FeedMessageLimit() {
    const DWORD bytes = NumberSetting(kFeedMessageLimitValue);
    // The value is a DWORD, so a configured limit is at most 4294967295 bytes.
    return bytes != 0 ? std::size_t{bytes} : kDefaultFeedMessageLimit;
}

std::string FeedStateFolder() {
    return paths::StateDir() + "/feed";
}

} // namespace kestrune::feed
