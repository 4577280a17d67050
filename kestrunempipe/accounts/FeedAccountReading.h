#pragma once
// How the mail feed reads the feed accounts the property page wrote, and the
// letter of the mounted drive.
#include "common/feedaccount/FeedAccount.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::mpipe {

// The folder's mail account (a folder path or folder key); MailProtocol::None
// when it is incomplete.
MailProtocol ReadMailFeedSettings(std::string_view folder, MailFeedAccount& account);

// Fills what it can read of the folder's image account; the rest keeps its
// default (empty texts, no last sync, SeekTime 0).
void ReadImageFeedSettings(std::string_view folder, ImageFeedAccount& account);

// The letter of the mounted drive from the setting "Drive" (a bare letter,
// "K"); nullopt when it is missing, empty or anything but one letter.
std::optional<std::string> ReadDriveLetter();

} // namespace kestrune::mpipe
