/*
 * Implements IFeedAccountSource on the user's registry: each method forwards to the feed account
 * store, and the listing methods turn an ERROR_SUCCESS result into true.
 */
#pragma once
// The feed accounts as the user's registry holds them.
#include "kestrunempipe/accounts/IFeedAccountSource.h"

namespace kestrune::mpipe {

class RegistryFeedAccounts final : public IFeedAccountSource {
public:
    bool ListMailFolderKeys(std::vector<std::string>& keys) override;
    MailProtocol ReadMailFeedSettings(const std::string& folderKey,
                                      MailFeedAccount& account) override;
    bool ListImageFolderKeys(std::vector<std::string>& keys) override;
    void ReadImageFeedSettings(const std::string& folderKey, ImageFeedAccount& account) override;
};

} // namespace kestrune::mpipe
