/*
 * Turns a folder path into its registry key name and back, and builds the registry paths of a
 * folder's mail and image accounts under the mailsync and gimagesync lists.
 */
#include "common/feedaccount/FeedAccountKey.h"

namespace kestrune {

std::string FeedAccountKey(std::string_view folderPath) {
    // Only "X:"-style prefixes are dropped. A key that is already made, such as ":Phone:E", has
    // 'P' at index 1 and passes unchanged.
    if (folderPath.size() >= 2 && folderPath[1] == ':')
        folderPath.remove_prefix(2);
    std::string key(folderPath);
    for (char& c : key)
        if (c == '\\')
            c = ':';
    return key;
}

std::string FolderFromFeedAccountKey(std::string_view folderKey) {
    std::string folder(folderKey);
    for (char& c : folder)
        if (c == ':')
            c = '\\';
    return folder;
}

bool HasReversibleFeedAccountKey(std::string_view folderPath) {
    if (folderPath.size() >= 2 && folderPath[1] == ':')
        folderPath.remove_prefix(2);
    // Checks the path with its drive dropped. X:\a:b still holds a ":" and is refused, while
    // X:\a\b is accepted.
    return folderPath.find(':') == std::string_view::npos;
}

std::string MailAccountKeyPath(std::string_view folderKey) {
    return std::string(kMailSyncKeyPath) + "\\" + std::string(folderKey);
}

std::string MailProtocolKeyPath(std::string_view folderKey, MailProtocol protocol) {
    return MailAccountKeyPath(folderKey) + "\\" + std::to_string(static_cast<int>(protocol));
}

std::string ImageAccountKeyPath(std::string_view folderKey) {
    return std::string(kImageSyncKeyPath) + "\\" + std::string(folderKey);
}

} // namespace kestrune
