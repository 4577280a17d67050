#include "kestrunempipe/accounts/FeedAccountReading.h"

#include "common/feedaccount/FeedAccountStore.h"
#include "platform/registry/RegKey.h"

namespace kestrune::mpipe {

MailProtocol ReadMailFeedSettings(std::string_view folder, MailFeedAccount& account) {
    return ReadMailFeedAccount(folder, account);
}

void ReadImageFeedSettings(std::string_view folder, ImageFeedAccount& account) {
    ReadImageFeedAccount(folder, account);
}

std::optional<std::string> ReadDriveLetter() {
    RegKey settings;
    if (settings.Open(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_READ) != ERROR_SUCCESS)
        return std::nullopt;
    std::string drive;
    if (settings.QueryString("Drive", drive) != ERROR_SUCCESS)
        return std::nullopt;
    // The value is the bare letter; anything else (empty after an unmount,
    // a path) would lead the services' folders somewhere else.
    if (drive.size() != 1 ||
        !((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z')))
        return std::nullopt;
    return drive;
}

} // namespace kestrune::mpipe
