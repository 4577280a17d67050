/*
 * Builds the sync environment used outside tests from the process-wide system clock, the "Drive"
 * setting, an exact file search as the folder existence test, and the registry write-back of a
 * sync time, which reports ERROR_SUCCESS as true.
 */
#include "kestrunempipe/accounts/MailFeedEnvironment.h"

#include "common/feedaccount/FeedAccountStore.h"
#include "common/filefind/CFileFind.h"
#include "kestrunempipe/accounts/FeedAccountReading.h"
#include "platform/win/Win32Error.h"

namespace kestrune::mpipe {

std::shared_ptr<SyncEnvironment> MakeMailFeedEnvironment() {
    auto env = std::make_shared<SyncEnvironment>();
    env->clock = &GetSystemClock();
    env->readDriveLetter = [] { return ReadDriveLetter(); };
    env->folderExists = [](const std::string& folder) {
        CFileFind find;
        return find.FindExact(folder.c_str()) != FALSE;
    };
    env->writeSyncTime = [](const std::string& keyPath, const std::string& text) {
        return WriteFeedSyncTime(keyPath, text) == ERROR_SUCCESS;
    };
    return env;
}

} // namespace kestrune::mpipe
