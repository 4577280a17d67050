#pragma once
// The values of a folder's mail and image feed accounts, as the property
// page edits them and the mail feed runs them.
#include "common/feedaccount/FeedAccountKey.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// An account's password. It is stored encrypted; when the stored bytes cannot
// be decrypted (another key, damaged data) the text reads as empty and the
// bytes are kept, so that saving the account unedited writes them back as
// they were instead of blanking the password.
struct FeedPassword {
    std::string text;
    std::vector<std::uint8_t> undecryptable;

    static FeedPassword FromText(std::string t) { return FeedPassword{std::move(t), {}}; }
    bool IsUndecryptable() const { return !undecryptable.empty(); }
    bool operator==(const FeedPassword&) const = default;
};

// A mail account: POP3 retrieval or the export of the Exchange inbox.
struct MailFeedAccount {
    MailProtocol protocol = MailProtocol::None;
    std::int64_t lastSyncTime = 0; // seconds since 1970; 0 = no last sync
    std::uint32_t seekTime = 0;    // sync interval index
    std::string server;            // POP3 server; empty for Exchange
    std::uint32_t port = 0;        // POP3 port; 0 for Exchange
    std::string account;           // POP3 account; empty for Exchange
    FeedPassword password;         // POP3 password; empty for Exchange
    std::string messageFolder;     // Exchange folder ("Inbox"); empty for POP3
    std::uint32_t syncRange = 0;   // 0 mails newer than the last sync, 1 all mails
    std::uint32_t mailStatus = 0;  // 0 unread mails only, 1 read and unread

    bool operator==(const MailFeedAccount&) const = default;
};

// An image feed account.
struct ImageFeedAccount {
    std::int64_t lastSyncTime = 0;
    std::uint32_t seekTime = 0;
    std::string userAccount;
    FeedPassword password;
    std::string proxyServer;
    std::string uploadFolder; // local folder of images to upload

    bool operator==(const ImageFeedAccount&) const = default;
};

} // namespace kestrune
