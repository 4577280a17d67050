#include "kestrunempipe/accounts/RegistryFeedAccounts.h"

#include "common/feedaccount/FeedAccountStore.h"
#include "platform/win/Win32Error.h"

namespace kestrune::mpipe {

// The listed keys are read as they stand: a key is not a path, and deriving a
// key from it again could address another folder's account.
bool RegistryFeedAccounts::ListMailFolderKeys(std::vector<std::string>& keys) {
    return ListMailFeedFolderKeys(keys) == ERROR_SUCCESS;
}

MailProtocol RegistryFeedAccounts::ReadMailFeedSettings(const std::string& folderKey,
                                                        MailFeedAccount& account) {
    return ReadMailFeedAccountByKey(folderKey, account);
}

bool RegistryFeedAccounts::ListImageFolderKeys(std::vector<std::string>& keys) {
    return ListImageFeedFolderKeys(keys) == ERROR_SUCCESS;
}

void RegistryFeedAccounts::ReadImageFeedSettings(const std::string& folderKey,
                                                 ImageFeedAccount& account) {
    ReadImageFeedAccountByKey(folderKey, account);
}

} // namespace kestrune::mpipe
