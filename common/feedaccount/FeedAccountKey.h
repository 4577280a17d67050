#pragma once
// Where a folder's feed accounts live in the user's registry. A folder of the
// drive has its key below "mailsync" (the mail account, one subkey named by
// its protocol) and below "gimagesync" (the image account). The key name is
// made from the folder's path: the drive letter and colon are dropped and
// every "\" becomes ":", so X:\Phone\E\Mail gives :Phone:E:Mail.
#include <string>
#include <string_view>

namespace kestrune {

inline constexpr char kSettingsKeyPath[] = "Software\\Kestrune\\mobile";
inline constexpr char kMailSyncKeyPath[] = "Software\\Kestrune\\mobile\\mailsync";
inline constexpr char kImageSyncKeyPath[] = "Software\\Kestrune\\mobile\\gimagesync";

// The protocol of a folder's mail account, also the name of its one subkey.
enum class MailProtocol : int {
    None = 0,
    Pop3 = 1,
    Exchange = 2,
};

// The folder key of a folder path. A folder key passes unchanged.
std::string FeedAccountKey(std::string_view folderPath);

// The drive-less folder a key stands for (":" turned back into "\").
std::string FolderFromFeedAccountKey(std::string_view folderKey);

// Whether the folder's key leads back to the folder itself: false when the
// path holds a ":" past its drive letter, because the key cannot tell that
// ":" from a "\" (X:\Phone\a:b and X:\Phone\a\b both give :Phone:a:b, and
// the mail feed would run the account against X:\Phone\a\b). Such a folder
// can carry no feed account.
bool HasReversibleFeedAccountKey(std::string_view folderPath);

// Registry paths (below HKEY_CURRENT_USER) of a folder key's accounts.
std::string MailAccountKeyPath(std::string_view folderKey);
std::string MailProtocolKeyPath(std::string_view folderKey, MailProtocol protocol);
std::string ImageAccountKeyPath(std::string_view folderKey);

} // namespace kestrune
