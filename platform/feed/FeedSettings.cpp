#include "platform/feed/FeedSettings.h"

#include "platform/feed/FeedModule.h"
#include "platform/paths/Locations.h"
#include "platform/registry/RegKey.h"

namespace kestrune::feed {

namespace {

std::string Setting(const char* name) {
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        RegKey key;
        std::string value;
        if (key.Open(hive, kFeedSettingsKey) == ERROR_SUCCESS &&
            key.QueryString(name, value) == ERROR_SUCCESS && !value.empty())
            return value;
    }
    return {};
}

} // namespace

std::string FeedAlbumFolder() {
    std::string folder = Setting(kFeedAlbumFolderValue);
    return folder.empty() ? paths::DataDir() + "/albums" : folder;
}

std::string FeedCAFile() {
    return Setting(kFeedCAFileValue);
}

std::string FeedStateFolder() {
    return paths::StateDir() + "/feed";
}

} // namespace kestrune::feed
