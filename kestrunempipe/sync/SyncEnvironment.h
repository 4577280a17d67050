#pragma once
// What the sync services reach outside themselves: the clock, the drive
// letter, the folder test, the write-back of the last sync time and the work
// of each pass. The service manager fills it with the real pieces; tests
// fill it with fakes.
#include "kestrunempipe/base/SyncClock.h"
#include "kestrunempipe/sync/FeedCalls.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrune::mpipe {

struct SyncEnvironment {
    IClock* clock = &GetSystemClock();
    // The letter of the mounted drive ("K"); nullopt when none is set.
    std::function<std::optional<std::string>()> readDriveLetter;
    // Whether a full folder path (K:\Mail\Inbox) exists.
    std::function<bool(const std::string& folder)> folderExists;
    // Writes "SyncTime" into the existing account key at keyPath (below
    // HKEY_CURRENT_USER); false, with nothing written, when the key is gone.
    std::function<bool(const std::string& keyPath, const std::string& text)> writeSyncTime;
    ExchangeSessionFactory exchangeSessions;
    FeedLayerFactory feedLayers;
    // Whether the drive service reports a connected phone.
    std::function<bool()> isPhoneConnected;
};

} // namespace kestrune::mpipe
