/*
 * Builds and reads back the property list of one page. A Fill method adds the items once and keeps
 * each item's Id in a field, which stays kNone when the page lacks that item; FillFeeds also keeps
 * the accounts it read in readMail_ and readImage_. The list's change and browse callbacks lead
 * into OnPropertyChanged and OnBrowseUploadFolder, which enable, clear or refill the mail items
 * and report every change through markChanged_. On apply, the accessors and SaveFeeds turn the
 * items' current values into record fields and feed accounts, comparing each password with the one
 * that was read.
 */
#include "kestruneprop/PageContents.h"

#include "common/feedaccount/FeedAccountKey.h"
#include "common/feedaccount/FeedAccountStore.h"
#include "common/shellext/SyncRecordIo.h"
#include "platform/shell/ShellServices.h"
#include "resources/StringTable.h"

#include <ctime>

namespace kestrune::prop {

using shell::PropertyList;

// Example with TZ=UTC: 1261748712 gives "December 25, 2009, 13:45:12". Month names come from the
// table rather than the locale, so the text is English whatever the locale.
std::string FormatRecordTime(std::int64_t t) {
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // A failed conversion, or a month outside 0-11, returns empty; the range check keeps kMonths
    // from being indexed out of bounds.
    if (!localtime_r(&tt, &tm) || tm.tm_mon < 0 || tm.tm_mon > 11)
        return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %02d, %d, %02d:%02d:%02d", kMonths[tm.tm_mon], tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Example with TZ=UTC: 1261748712 (13:45:12) becomes 1261746000 (13:00:00), 2712 seconds earlier.
// SaveFeeds stores sync dates this way.
std::int64_t ToLocalHour(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm))
        return 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // -1 lets mktime work out daylight saving for the rounded time itself, instead of reusing the
    // flag of the original minute.
    tm.tm_isdst = -1;
    const std::time_t back = std::mktime(&tm);
    // mktime signals failure with -1, which is turned into 0, the same value as a time with no
    // local time.
    return back == static_cast<std::time_t>(-1) ? 0 : back;
}

namespace {

// The item shows the string at the stored index, so these orders must match the stored numbers:
// "Seek Time" index 4 is "30 min", index 7 is "8 h".
const std::vector<std::string> kImageSeekTimes = {"1 min",  "2 min", "5 min", "10 min",
                                                  "30 min", "1 h",   "4 h",   "8 h"};
const std::vector<std::string> kMailSeekTimes = {"1 min", "2 min", "5 min", "10 min", "30 min"};
// Index 0 is the empty entry for no protocol; 1 and 2 match MailProtocol's POP3 and Exchange as
// used by FillFeeds and SaveFeeds.
const std::vector<std::string> kProtocols = {"", "POP3", "Exchange"};
const std::vector<std::string> kSyncRanges = {"Mails newer last sync", "Get All Mails"};
const std::vector<std::string> kMailStatuses = {"Unread Mails only", "Read & Unread Mails"};
const std::vector<std::string> kSyncTargets = {"None", "Mobile", "Local PC"};
// Indexed by the record's Kind value in FillMobilePage, so this order has to follow
// SyncRecordKind.
const std::vector<std::string> kFileTypes = {"Ignore",      "System Folder", "FS Root Folder",
                                             "Conn Folder", "Conn File",     "Conn Drive"};

// A date item is only added when this is true, so a time without local time leaves its date field
// at kNone.
bool HasLocalTime(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    return localtime_r(&tt, &tm) != nullptr;
}

// Status values 1, 2 and 4 each select their own string id from the shell-extensions string table;
// any other value, including ones not listed, falls back to id 104.
std::string StatusComment(SyncRecordStatus status) {
    unsigned id = 104;
    switch (static_cast<std::uint32_t>(status)) {
    case 1:
        id = 102;
        break;
    case 2:
        id = 103;
        break;
    case 4:
        id = 101;
        break;
    default:
        break;
    }
    return LoadResString(StringModule::ShellExtensions, id);
}

} // namespace

// The lambdas capture this, so the object must stay at its address while list_ may call them;
// copying or moving it would leave the callbacks pointing at the old object.
PageContents::PageContents(std::function<void()> markChanged)
    : markChanged_(std::move(markChanged)) {
    list_.OnChanged = [this](Id id) { OnPropertyChanged(id); };
    list_.OnBrowse = [this](Id id) { OnBrowseUploadFolder(id); };
}

void PageContents::FillFolderPage(const SyncRecord& record) {
    list_.AddCategory("Synchronization");
    // The switch shows "True" when SyncOff is 0; SyncOn later reads index 1 as "True".
    activate_ = list_.AddBoolean("Activate synchronizing", record.SyncOff == 0);
    list_.AddCategory("System");
    list_.AddDisplay("Modified", FormatRecordTime(record.ModifiedTime));
}

void PageContents::FillMobilePage(const std::string& path, const SyncRecord& record) {
    list_.AddCategory("Synchronization");
    activate_ = list_.AddBoolean("Activate synchronizing", record.SyncOff == 0);
    // Only a folder gets the feed groups, so a file's page leaves protocol_ at kNone and
    // ShowsFeeds false.
    if (shellext::PathIsDirectory(path))
        FillFeeds(path);
    list_.AddCategory("System");
    list_.AddDisplay("Modified", FormatRecordTime(record.ModifiedTime));
    list_.AddDisplay("Modified (remotely)", FormatRecordTime(record.RemoteModifiedTime));
    // The enum is cast through its underlying type so that its value is used directly as the list
    // index.
    syncTarget_ = list_.AddList("Sync Target", kSyncTargets,
                                static_cast<int>(static_cast<std::int32_t>(record.SyncTarget)));
    fileType_ = list_.AddList("File Type", kFileTypes,
                              static_cast<int>(static_cast<std::uint32_t>(record.Kind)));
    // An Ok status adds no "Comment" row.
    if (record.Status != SyncRecordStatus::Ok)
        list_.AddDisplay("Comment", StatusComment(record.Status));
}

void PageContents::FillFeeds(const std::string& path) {
    const std::int64_t now = std::time(nullptr);
    // A folder with a ":" in its name has no key of its own: what is stored
    // under the key it would use belongs to another folder.
    const bool keyed = HasReversibleFeedAccountKey(path);

    // readImage_ stays default-constructed when the folder has no key, so every image item then
    // starts empty.
    if (keyed)
        ReadImageFeedAccount(path, readImage_);
    list_.AddCategory("GImage Feed");
    userAccount_ = list_.AddText("User Account", readImage_.userAccount);
    password_ = list_.AddText("Password", readImage_.password.text, true);
    proxyServer_ = list_.AddText("Proxy Server", readImage_.proxyServer);
    uploadFolder_ = list_.AddFolder("Folder for uploaded images", readImage_.uploadFolder);
    // A stored account shows its own interval, "1 min" (0) included; a folder
    // without one starts at "30 min".
    const bool imageRead = !readImage_.userAccount.empty();
    // Example: a stored account with seekTime 0 shows index 0 ("1 min"); with no account and
    // seekTime 0 the page starts at index 4 ("30 min").
    imageSeekTime_ = list_.AddList(
        "Seek Time", kImageSeekTimes,
        imageRead || readImage_.seekTime > 0 ? static_cast<int>(readImage_.seekTime) : 4);
    // With no stored sync time the date starts at the current time.
    const std::int64_t imageTime = readImage_.lastSyncTime != 0 ? readImage_.lastSyncTime : now;
    if (HasLocalTime(imageTime))
        imageLastSync_ = list_.AddDate("Last Sync Date", imageTime);

    // Without a key no mail account is read and the protocol shows as index 0, the empty entry.
    const MailProtocol protocol = keyed ? ReadMailFeedAccount(path, readMail_) : MailProtocol::None;
    const int p = static_cast<int>(protocol);
    const bool pop3 = protocol == MailProtocol::Pop3;
    list_.AddCategory("Mail Feed");
    protocol_ = list_.AddList("Protocol", kProtocols, p);
    // POP3 fields show stored text only when the stored protocol is POP3; the port, however, is
    // taken from readMail_ whatever the protocol.
    pop3Server_ = list_.AddText("POP3 Server", pop3 ? readMail_.server : "");
    pop3Port_ = list_.AddNumber("POP3 Server Port", static_cast<std::int32_t>(readMail_.port));
    pop3Account_ = list_.AddText("POP3 Account", pop3 ? readMail_.account : "");
    pop3Password_ = list_.AddText("POP3 Password", pop3 ? readMail_.password.text : "", true);
    // The only entry is "Inbox" when a protocol is set and a single empty entry otherwise, so
    // Shown() reads "" for no protocol.
    messageFolder_ =
        list_.AddList("Message Folder",
                      p != 0 ? std::vector<std::string>{"Inbox"} : std::vector<std::string>{""}, 0);
    mailSeekTime_ =
        list_.AddList("Seek Time", kMailSeekTimes,
                      readMail_.seekTime > 0 ? static_cast<int>(readMail_.seekTime) : 0);
    syncRange_ = list_.AddList("Sync Range", kSyncRanges,
                               readMail_.syncRange > 0 ? static_cast<int>(readMail_.syncRange) : 0);
    // With a protocol the stored time is used even when it is 0; with none the date starts at now.
    const std::int64_t mailTime = p != 0 ? readMail_.lastSyncTime : now;
    if (HasLocalTime(mailTime))
        mailLastSync_ = list_.AddDate("Last Sync Date", mailTime);
    mailStatus_ =
        list_.AddList("Mail Status", kMailStatuses,
                      readMail_.mailStatus > 0 ? static_cast<int>(readMail_.mailStatus) : 0);
    // Sets the initial enabled state from the read protocol; the mail "Last Sync Date" is not
    // among the items changed here.
    EnableMailItems(p);
}

void PageContents::EnableMailItems(int protocol) {
    const bool pop3 = protocol == 1, exchange = protocol == 2;
    // With protocol 1 the four POP3 items are enabled; with 2 (Exchange) the message folder and
    // mail status instead; seek time and sync range with either; with 0 all of them are disabled.
    for (Id id : {pop3Server_, pop3Port_, pop3Account_, pop3Password_})
        list_.SetEnabled(id, pop3);
    list_.SetEnabled(messageFolder_, exchange);
    list_.SetEnabled(mailSeekTime_, pop3 || exchange);
    list_.SetEnabled(syncRange_, pop3 || exchange);
    list_.SetEnabled(mailStatus_, exchange);
}

void PageContents::FillMessageFolderList(Id id) {
    list_.SetOptions(id, {"Inbox"}, 0);
}

void PageContents::OnPropertyChanged(Id id) {
    // The kNone check keeps a page without feed groups, whose protocol_ is kNone, from matching an
    // id of kNone.
    if (id == protocol_ && protocol_ != kNone) {
        switch (Item(protocol_).number) {
        case 1:
            for (Id i :
                 {pop3Server_, pop3Port_, pop3Account_, pop3Password_, mailSeekTime_, syncRange_})
                list_.SetEnabled(i, true);
            list_.SetEnabled(messageFolder_, false);
            list_.SetEnabled(mailStatus_, false);
            break;
        // Exchange disables the POP3 items but keeps their text; SaveFeeds ignores them for
        // Exchange, so nothing of them is stored.
        case 2:
            for (Id i : {pop3Server_, pop3Port_, pop3Account_, pop3Password_})
                list_.SetEnabled(i, false);
            for (Id i : {messageFolder_, mailSeekTime_, mailStatus_, syncRange_})
                list_.SetEnabled(i, true);
            FillMessageFolderList(messageFolder_);
            break;
        // Choosing no protocol clears every mail value and resets the lists to index 0 before
        // disabling them, so a later apply has nothing left to write.
        default:
            list_.SetText(pop3Server_, "");
            list_.SetText(pop3Account_, "");
            list_.SetText(pop3Password_, "");
            list_.SetOptions(messageFolder_, {""}, 0);
            list_.SetNumber(pop3Port_, 0);
            list_.SetIndex(mailSeekTime_, 0);
            list_.SetIndex(mailStatus_, 0);
            list_.SetIndex(syncRange_, 0);
            for (Id i : {pop3Server_, pop3Port_, pop3Account_, pop3Password_, messageFolder_,
                         mailSeekTime_, mailStatus_, syncRange_})
                list_.SetEnabled(i, false);
            break;
        }
    } else if (id == syncRange_ && syncRange_ != kNone) {
        // The date only applies to "Mails newer last sync" (index 0); "Get All Mails" disables it.
        list_.SetEnabled(mailLastSync_, Item(syncRange_).number == 0);
    }
    // Every change, including items not handled above, marks the sheet changed.
    if (markChanged_)
        markChanged_();
}

void PageContents::OnBrowseUploadFolder(Id id) {
    if (id != uploadFolder_ || id == kNone)
        return;
    // The picker starts at the current text; a cancelled picker returns nothing, and then neither
    // the text nor the changed state moves.
    if (auto folder = shell::ShellServices().BrowseForFolder(Item(id).text)) {
        list_.SetText(id, *folder);
        if (markChanged_)
            markChanged_();
    }
}

bool PageContents::HasRecordItems() const {
    // A folder page has only activate_, so this is true only for the mobile page, which has all
    // three items.
    return activate_ != kNone && syncTarget_ != kNone && fileType_ != kNone;
}

bool PageContents::SyncOn() const {
    return activate_ != kNone && Item(activate_).number == 1;
}

int PageContents::SyncTargetIndex() const {
    return syncTarget_ != kNone ? Item(syncTarget_).number : 0;
}

int PageContents::FileTypeIndex() const {
    return fileType_ != kNone ? Item(fileType_).number : 0;
}

// Comparison is by displayed text: when the user left the text as read, the read password with its
// stored bytes is returned; any other text is encrypted anew from that text.
FeedPassword PageContents::PasswordOf(Id id, const FeedPassword& read) const {
    // An unedited password is written back as it was read, so one that could
    // not be decrypted keeps its stored bytes.
    if (Item(id).text == read.text)
        return read;
    return FeedPassword::FromText(Item(id).text);
}

std::int64_t PageContents::DateOf(Id id) const {
    // Example with TZ=UTC: a date of 13:45:12 is returned as 13:00:00. A date item that was never
    // added gives 0.
    return id != kNone ? ToLocalHour(Item(id).time) : 0;
}

bool PageContents::SaveFeeds(const std::string& folderPath) const {
    // A page without feed groups saves nothing and reports success, so the record part of apply
    // can still go on.
    if (!ShowsFeeds())
        return true;
    const bool keyed = HasReversibleFeedAccountKey(folderPath);
    const int protocol = Item(protocol_).number;
    const char* refusal = nullptr;
    // Both checks run before anything is written, so a refused page leaves the store as it was. An
    // unkeyed folder is refused only when it would save an account: a protocol or a non-empty
    // user.
    if (!keyed && (protocol != 0 || !Item(userAccount_).text.empty()))
        refusal = kColonFolderText;
    else if (protocol == static_cast<int>(MailProtocol::Pop3) &&
             (Item(pop3Port_).number < 1 || Item(pop3Port_).number > 65535))
        refusal = kPop3PortRangeText;
    if (refusal) {
        shell::ShellServices().MessageBox(nullptr, refusal, "", MB_TOPMOST | MB_ICONERROR);
        return false;
    }
    // An unkeyed folder that reached this point has nothing to save, and its key would belong to
    // another folder, so nothing is touched.
    if (!keyed)
        return true; // no account to write, and none of this folder's to delete

    MailFeedAccount mail;
    mail.protocol = static_cast<MailProtocol>(Item(protocol_).number);
    // A None protocol is saved with empty fields, which per the header comment removes the stored
    // mail account.
    if (mail.protocol != MailProtocol::None) {
        mail.seekTime = static_cast<std::uint32_t>(Item(mailSeekTime_).number);
        mail.syncRange = static_cast<std::uint32_t>(Item(syncRange_).number);
        mail.mailStatus = static_cast<std::uint32_t>(Item(mailStatus_).number);
        mail.lastSyncTime = DateOf(mailLastSync_);
        if (mail.protocol == MailProtocol::Pop3) {
            mail.server = Item(pop3Server_).text;
            mail.port = static_cast<std::uint32_t>(Item(pop3Port_).number);
            mail.account = Item(pop3Account_).text;
            // The stored password is reused only when the stored account was POP3; otherwise the
            // comparison is against an empty password, so any typed text is encrypted fresh.
            const FeedPassword read =
                readMail_.protocol == MailProtocol::Pop3 ? readMail_.password : FeedPassword{};
            mail.password = PasswordOf(pop3Password_, read);
        } else {
            // Exchange stores the displayed folder name ("Inbox"); the POP3 server, port, account
            // and password stay empty even if the page still shows them.
            mail.messageFolder = Item(messageFolder_).Shown();
        }
    }
    SaveMailFeedAccount(folderPath, mail);

    ImageFeedAccount image;
    image.userAccount = Item(userAccount_).text;
    // An empty user leaves every other image field empty, which per the header comment removes the
    // stored image account.
    if (!image.userAccount.empty()) {
        image.seekTime = static_cast<std::uint32_t>(Item(imageSeekTime_).number);
        image.lastSyncTime = DateOf(imageLastSync_);
        image.proxyServer = Item(proxyServer_).text;
        image.password = PasswordOf(password_, readImage_.password);
        image.uploadFolder = Item(uploadFolder_).text;
    }
    SaveImageFeedAccount(folderPath, image);
    return true;
}

} // namespace kestrune::prop
