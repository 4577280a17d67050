#pragma once
// The contents of one property page: a categorised list with the switch of
// the item's synchronisation, for a folder its image-feed and mail-feed
// accounts, and a "System" group with the record's times, sync target, kind
// and last error. It knows the rules that enable and clear the mail items
// when the protocol or the sync range change, and turns the page's values
// back into record fields and feed accounts.
#include "common/feedaccount/FeedAccount.h"
#include "common/syncrecord/SyncRecord.h"
#include "platform/shell/PropertyList.h"

#include <functional>
#include <string>

namespace kestrune::prop {

// t (seconds since 1970) as local time "December 25, 2009, 13:45:12" with
// English month names; empty when t has no local time.
std::string FormatRecordTime(std::int64_t t);

// The local date and hour of t, minutes and seconds 0, as seconds; 0 when t
// has no local time.
std::int64_t ToLocalHour(std::int64_t t);

// Why a page's feed accounts are not saved, shown to the user.
inline constexpr char kPop3PortRangeText[] =
    "The POP3 Server Port must be a number from 1 to 65535. The feed accounts of this folder "
    "were not saved.";
inline constexpr char kColonFolderText[] =
    "A folder whose name contains ':' cannot have a mail or image feed; rename the folder to "
    "give it one. The feed accounts of this folder were not saved.";

class PageContents {
public:
    using Id = shell::PropertyList::Id;

    // markChanged is called when the user changed any item (the sheet then
    // enables its Apply button).
    explicit PageContents(std::function<void()> markChanged);

    // A system folder's page.
    void FillFolderPage(const SyncRecord& record);
    // The page of an ignored item or of a phone folder, file or drive; the
    // feed groups only when path is a folder.
    void FillMobilePage(const std::string& path, const SyncRecord& record);

    shell::PropertyList& List() { return list_; }

    void OnPropertyChanged(Id id);
    void OnBrowseUploadFolder(Id id);
    // "Message Folder" holds the single entry "Inbox", selected.
    void FillMessageFolderList(Id id);

    // What the page gives the record; each only when the page has its item.
    bool HasActivate() const { return activate_ != shell::PropertyList::kNone; }
    bool HasRecordItems() const;
    bool SyncOn() const; // "Activate synchronizing" shows "True"
    int SyncTargetIndex() const;
    int FileTypeIndex() const;

    // The page shows the feed groups (a folder's page).
    bool ShowsFeeds() const { return protocol_ != shell::PropertyList::kNone; }
    // Saves both feed accounts of the folder from the page: the mail account
    // is deleted and written anew when a protocol is chosen, then the image
    // account likewise when "User Account" is not empty. Accounts that could
    // not be used are refused with a message box, and neither is saved: a
    // POP3 port outside 1-65535, or any account on a folder whose name holds
    // a ":" (its key would name another folder). False when refused.
    bool SaveFeeds(const std::string& folderPath) const;

private:
    const shell::PropertyItem& Item(Id id) const { return list_.Item(id); }
    void FillFeeds(const std::string& path);
    void EnableMailItems(int protocol);
    FeedPassword PasswordOf(Id id, const FeedPassword& read) const;
    std::int64_t DateOf(Id id) const;

    std::function<void()> markChanged_;
    shell::PropertyList list_;
    static constexpr Id kNone = shell::PropertyList::kNone;
    Id activate_ = kNone, syncTarget_ = kNone, fileType_ = kNone;
    Id userAccount_ = kNone, password_ = kNone, proxyServer_ = kNone, uploadFolder_ = kNone,
       imageSeekTime_ = kNone, imageLastSync_ = kNone;
    Id protocol_ = kNone, pop3Server_ = kNone, pop3Port_ = kNone, pop3Account_ = kNone,
       pop3Password_ = kNone, messageFolder_ = kNone, mailSeekTime_ = kNone, syncRange_ = kNone,
       mailLastSync_ = kNone, mailStatus_ = kNone;
    MailFeedAccount readMail_;
    ImageFeedAccount readImage_;
};

} // namespace kestrune::prop
