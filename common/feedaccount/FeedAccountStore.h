#pragma once
// The feed-account store: writes, reads and deletes the mail and image
// accounts of the drive's folders below HKEY_CURRENT_USER
// "Software\Kestrune\mobile". The property page saves accounts through it and
// the mail feed reads them, so both see exactly the same layout:
//
//   mailsync\<folder key>\<protocol>   "SyncTime" REG_SZ  last run, local "%Y%m%d%H%M%S"
//                                      "SeekTime" REG_DWORD interval index
//                                      "0" REG_SZ server   "1" REG_DWORD port
//                                      "2" REG_SZ account  "3" REG_BINARY password, encrypted
//                                      "4" REG_SZ message folder
//                                      "SyncRange", "MailStatus" REG_DWORD
//   gimagesync\<folder key>            "SyncTime", "SeekTime", "0" proxy server,
//                                      "2" user account, "5" upload folder,
//                                      "3" password, encrypted
//
// Every write and every delete-and-write is one registry transaction: after a
// failure the folder keeps the account it had, never a part of one. An empty
// folder key (which would address every account at once) is refused with
// ERROR_INVALID_PARAMETER. The operations taking a folder path derive its
// folder key (FeedAccountKey); a folder key may be passed instead.
#include "common/feedaccount/FeedAccount.h"
#include "platform/win/WinTypes.h"

#include <string>
#include <string_view>

namespace kestrune {

// Writes the folder's mail account over what its protocol key holds. Nothing
// is written unless the protocol is POP3 or Exchange (ERROR_INVALID_PARAMETER).
LONG WriteMailFeedAccount(std::string_view folderPath, const MailFeedAccount& account);
LONG WriteImageFeedAccount(std::string_view folderPath, const ImageFeedAccount& account);

// Removes the folder's account key with everything below it. A missing
// account is nothing to delete (ERROR_SUCCESS).
LONG DeleteMailFeedAccount(std::string_view folderPath);
LONG DeleteImageFeedAccount(std::string_view folderPath);

// What the property page does on save, for one account: delete the folder's
// account, then write the new one unless it is empty (mail: protocol None;
// image: no user account), as one transaction.
LONG SaveMailFeedAccount(std::string_view folderPath, const MailFeedAccount& account);
LONG SaveImageFeedAccount(std::string_view folderPath, const ImageFeedAccount& account);

// Reads the folder's mail account. The protocol, or MailProtocol::None when
// there is no complete account: the first protocol key must be "1" or "2" and
// hold the texts "0", "2", "4" and "SyncTime"; "1", "SeekTime", "SyncRange"
// and "MailStatus" give 0 when missing or not a REG_DWORD. A SyncTime that is
// no valid time reads as no last sync (0). out is filled as far as read.
MailProtocol ReadMailFeedAccount(std::string_view folderPath, MailFeedAccount& out);
// Reads "0", "2", "5", "3", "SyncTime" and "SeekTime" in this order and stops
// at the first missing text; what was read before stays in out.
void ReadImageFeedAccount(std::string_view folderPath, ImageFeedAccount& out);

// The same readers for a folder key taken as it stands (as listed below
// "mailsync" or "gimagesync").
MailProtocol ReadMailFeedAccountByKey(const std::string& folderKey, MailFeedAccount& out);
void ReadImageFeedAccountByKey(const std::string& folderKey, ImageFeedAccount& out);

// The folder keys listed below "mailsync" / "gimagesync", in sorted order.
// The registry's error (ERROR_FILE_NOT_FOUND when there is no list) otherwise.
LONG ListMailFeedFolderKeys(std::vector<std::string>& keys);
LONG ListImageFeedFolderKeys(std::vector<std::string>& keys);

// Writes "SyncTime" into the existing account key at keyPath (below
// HKEY_CURRENT_USER). The key is never created: when it is gone, nothing is
// written (ERROR_FILE_NOT_FOUND).
LONG WriteFeedSyncTime(std::string_view keyPath, std::string_view text);

} // namespace kestrune
