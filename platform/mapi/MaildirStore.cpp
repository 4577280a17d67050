/*
 * Serves a Maildir folder through the MAPI interfaces, read-only: a session with one store, whose
 * single inbox lists the mails of new/ and cur/. Scan reads both folders, parses flags and
 * delivery time from file names and rebuilds the store's index of mails by unique name under a
 * mutex. Entry IDs are plain bytes of fixed strings, or "mail:" followed by the unique name, and
 * OpenEntry maps them back to the inbox or to a message parsed from its file. Opening a mail that
 * is missing or unknown rescans once before giving up.
 */
#include "platform/mapi/MaildirStore.h"

#include "platform/mapi/MemoryTable.h"
#include "platform/mapi/MimeMessage.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace kestrune::mapi {

namespace {

// Entry IDs are these bytes as they stand, compared with IsId byte for byte.
constexpr std::string_view kStoreId = "maildir-store";
constexpr std::string_view kInboxId = "maildir-inbox";
constexpr std::string_view kMailPrefix = "mail:";

std::vector<BYTE> Id(std::string_view s) {
    return std::vector<BYTE>(s.begin(), s.end());
}

bool IsId(const std::vector<BYTE>& id, std::string_view s) {
    return id.size() == s.size() && std::equal(id.begin(), id.end(), s.begin());
}

bool CanReadDir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return false;
    ::closedir(d);
    return true;
}

struct MailFile {
    std::string unique;   // file name before the info part
    std::string relative; // "cur/<name>" or "new/<name>"
    // Seconds taken from the file name, or the file's modification time when the name gives none.
    std::int64_t deliveryTime = 0;
    bool read = false;
    std::int64_t size = 0;
};

// Splits a Maildir file name into its unique part and its flags.
void ParseName(const std::string& name, bool inNew, MailFile& mail) {
    const auto colon = name.find(':');
    // Without a colon the whole name is the unique part.
    mail.unique = name.substr(0, colon);
    mail.read = false;
    // Only names in cur/ with an info part starting "2," carry flags; a mail in new/ is always
    // unread. Example: "12345.M1.host:2,RS" is read, with unique part "12345.M1.host".
    if (!inNew && colon != std::string::npos) {
        const std::string info = name.substr(colon + 1);
        if (info.rfind("2,", 0) == 0)
            mail.read = info.find('S', 2) != std::string::npos;
    }
    // Delivery programs start the unique part with the seconds of delivery.
    std::size_t digits = 0;
    while (digits < mail.unique.size() &&
           std::isdigit(static_cast<unsigned char>(mail.unique[digits])))
        ++digits;
    // At most 12 digits keeps std::stoll from overflowing, and the digits must end the unique part
    // or be followed by a dot; otherwise deliveryTime stays 0.
    if (digits > 0 && digits <= 12 && (digits == mail.unique.size() || mail.unique[digits] == '.'))
        mail.deliveryTime = std::stoll(mail.unique.substr(0, digits));
}

class MaildirInbox;

class MaildirMsgStore final : public IMsgStore,
                              public std::enable_shared_from_this<MaildirMsgStore> {
public:
    explicit MaildirMsgStore(std::string root) : root_(std::move(root)) {}

    // Lists the mails of new/ and cur/, in file-name order.
    std::vector<MailFile> Scan() {
        std::vector<MailFile> mails;
        for (const char* sub : {"new", "cur"}) {
            const std::string dir = root_ + "/" + sub;
            DIR* d = ::opendir(dir.c_str());
            // A folder that cannot be opened just adds no mails.
            if (!d)
                continue;
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                // Dot files are skipped, as are entries that are not regular files or cannot be
                // stat'ed.
                if (name.empty() || name[0] == '.')
                    continue;
                struct stat st {};
                if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                MailFile m;
                ParseName(name, sub[0] == 'n', m);
                m.relative = std::string(sub) + "/" + name;
                if (m.deliveryTime == 0)
                    m.deliveryTime = st.st_mtime;
                m.size = st.st_size;
                mails.push_back(std::move(m));
            }
            ::closedir(d);
        }
        // Sorting by relative path lists all of cur/ before new/.
        std::sort(mails.begin(), mails.end(),
                  [](const MailFile& a, const MailFile& b) { return a.relative < b.relative; });
        std::lock_guard lock(mutex_);
        index_.clear();
        // The index is replaced as a whole on every scan; if a unique name is in both folders, the
        // entry from new/, sorted later, is the one kept.
        for (const auto& m : mails)
            index_[m.unique] = m;
        return mails;
    }

    HRESULT GetProps(const SPropTagArray& tags, ULONG, std::vector<SPropValue>& values) override {
        values.clear();
        bool missing = false;
        for (ULONG tag : tags) {
            // Compared by property id only, so the display name is given in whichever string type
            // the tag asks for.
            if (PROP_ID(tag) == PROP_ID(PR_DISPLAY_NAME))
                values.push_back(MakeString(tag, "Maildir"));
            else if (tag == PR_STORE_SUPPORT_MASK)
                values.push_back(MakeLong(tag, STORE_UNICODE_OK));
            else {
                // Each tag not served gets an error value in its place, and the whole call reports
                // MAPI_W_ERRORS_RETURNED.
                values.push_back(MakeError(tag));
                missing = true;
            }
        }
        return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
    }
    HRESULT GetPropList(ULONG, SPropTagArray& tags) override {
        tags = {PR_DISPLAY_NAME, PR_STORE_SUPPORT_MASK};
        return S_OK;
    }
    HRESULT OpenProperty(ULONG, const IID&, ULONG, std::shared_ptr<IUnknown>& out) override {
        out.reset();
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT SetProps(const std::vector<SPropValue>&) override { return MAPI_E_NO_ACCESS; }
    HRESULT SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }

    HRESULT GetReceiveFolder(const std::string&, ULONG, std::vector<BYTE>& entryId) override {
        // Every message class gets the inbox.
        entryId = Id(kInboxId);
        return S_OK;
    }

    HRESULT OpenEntry(const std::vector<BYTE>& entryId, const IID*, ULONG,
                      std::shared_ptr<IUnknown>& out) override;

private:
    HRESULT OpenMail(const std::string& unique, std::shared_ptr<IUnknown>& out) {
        // Two passes: a name unknown to the index or a file not found triggers a rescan, and the
        // second pass fails with MAPI_E_NOT_FOUND if the mail is still not there.
        for (int attempt = 0; attempt < 2; ++attempt) {
            MailFile mail;
            bool known = false;
            {
                std::lock_guard lock(mutex_);
                auto it = index_.find(unique);
                if (it != index_.end()) {
                    // The entry is copied under the lock, so the file is parsed without holding
                    // the mutex.
                    mail = it->second;
                    known = true;
                }
            }
            if (known) {
                std::shared_ptr<MemoryMessage> message;
                MimeEnvelope envelope{mail.deliveryTime, mail.read};
                const HRESULT hr =
                    OpenMimeMessageFile(root_ + "/" + mail.relative, envelope, message);
                if (SUCCEEDED(hr)) {
                    // The message is made writable only long enough to set its entry ID, then
                    // handed out read-only.
                    message->SetWritable(true);
                    message->Props().Set(
                        MakeBinary(PR_ENTRYID, Id(std::string(kMailPrefix) + unique)));
                    message->SetWritable(false);
                    out = message;
                    return S_OK;
                }
                // Any failure other than not found, such as a parse error, is returned at once
                // without a rescan.
                if (hr != MAPI_E_NOT_FOUND)
                    return hr;
            }
            // Another program may have moved the mail (new/ to cur/, a new
            // flag): look again.
            Scan();
        }
        return MAPI_E_NOT_FOUND;
    }

    std::string root_;
    std::mutex mutex_;
    std::map<std::string, MailFile> index_;
};

class MaildirInbox final : public IMAPIFolder {
public:
    explicit MaildirInbox(std::shared_ptr<MaildirMsgStore> store) : store_(std::move(store)) {}

    HRESULT GetContentsTable(ULONG, std::shared_ptr<IMAPITable>& out) override {
        SRowSet rows;
        // Each call rescans the folders, so the table reflects the Maildir at that moment and
        // refreshes the store's index.
        for (const auto& m : store_->Scan()) {
            rows.push_back({MakeBinary(PR_ENTRYID, Id(std::string(kMailPrefix) + m.unique)),
                            MakeLong(PR_MESSAGE_FLAGS, m.read ? MSGFLAG_READ : 0),
                            MakeTime(PR_MESSAGE_DELIVERY_TIME, m.deliveryTime),
                            MakeLong(PR_MESSAGE_SIZE, m.size)});
        }
        out = std::make_shared<MemoryTable>(
            std::move(rows), SPropTagArray{PR_ENTRYID, PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME});
        return S_OK;
    }

    HRESULT GetProps(const SPropTagArray& tags, ULONG, std::vector<SPropValue>& values) override {
        values.clear();
        bool missing = false;
        for (ULONG tag : tags) {
            if (PROP_ID(tag) == PROP_ID(PR_DISPLAY_NAME)) {
                values.push_back(MakeString(tag, "Inbox"));
            } else if (tag == PR_ENTRYID) {
                values.push_back(MakeBinary(tag, Id(kInboxId)));
            } else {
                values.push_back(MakeError(tag));
                missing = true;
            }
        }
        return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
    }
    HRESULT GetPropList(ULONG, SPropTagArray& tags) override {
        tags = {PR_DISPLAY_NAME, PR_ENTRYID};
        return S_OK;
    }
    HRESULT OpenProperty(ULONG, const IID&, ULONG, std::shared_ptr<IUnknown>& out) override {
        out.reset();
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT SetProps(const std::vector<SPropValue>&) override { return MAPI_E_NO_ACCESS; }
    HRESULT SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }

private:
    // Holding the store keeps it, and the index OpenMail uses, alive as long as the inbox.
    std::shared_ptr<MaildirMsgStore> store_;
};

HRESULT MaildirMsgStore::OpenEntry(const std::vector<BYTE>& entryId, const IID*, ULONG,
                                   std::shared_ptr<IUnknown>& out) {
    out.reset();
    if (IsId(entryId, kInboxId)) {
        // shared_from_this needs the store to be owned by a shared_ptr, which OpenMsgStore's
        // make_shared ensures.
        out = std::make_shared<MaildirInbox>(shared_from_this());
        return S_OK;
    }
    const std::string id(entryId.begin(), entryId.end());
    // Any ID that is neither the inbox nor starts with "mail:" is not found.
    if (id.rfind(kMailPrefix, 0) != 0)
        return MAPI_E_NOT_FOUND;
    return OpenMail(id.substr(kMailPrefix.size()), out);
}

// Maildir senders carry SMTP addresses only, so its address book is empty.
class EmptyAddressBook final : public IAddrBook {
public:
    // Every entry ID is not found.
    HRESULT OpenEntry(const std::vector<BYTE>&, ULONG, std::shared_ptr<IMAPIProp>& out) override {
        out.reset();
        return MAPI_E_NOT_FOUND;
    }
};

class MaildirSession final : public IMAPISession {
public:
    explicit MaildirSession(std::string root) : root_(std::move(root)) {}

    HRESULT GetMsgStoresTable(ULONG, std::shared_ptr<IMAPITable>& out) override {
        // One row, the only store, marked as the default.
        SRowSet rows{{MakeBinary(PR_ENTRYID, Id(kStoreId)), MakeString(PR_DISPLAY_NAME, "Maildir"),
                      MakeBool(PR_DEFAULT_STORE, true)}};
        out = std::make_shared<MemoryTable>(
            std::move(rows), SPropTagArray{PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE});
        return S_OK;
    }
    HRESULT OpenMsgStore(const std::vector<BYTE>& entryId, ULONG,
                         std::shared_ptr<IMsgStore>& out) override {
        out.reset();
        // After Logoff no store can be opened; stores already handed out keep working.
        if (loggedOff_)
            return MAPI_E_LOGON_FAILED;
        if (!IsId(entryId, kStoreId))
            return MAPI_E_NOT_FOUND;
        // Each call makes a new store with an empty index; its first OpenMail or contents table
        // fills it by scanning.
        out = std::make_shared<MaildirMsgStore>(root_);
        return S_OK;
    }
    HRESULT OpenAddressBook(ULONG, std::shared_ptr<IAddrBook>& out) override {
        out = std::make_shared<EmptyAddressBook>();
        return S_OK;
    }
    HRESULT Logoff(ULONG) override {
        loggedOff_ = true;
        return S_OK;
    }

private:
    std::string root_;
    bool loggedOff_ = false;
};

} // namespace

HRESULT OpenMaildirSession(const std::string& root, std::shared_ptr<IMAPISession>& out) {
    out.reset();
    // Both cur/ and new/ must be readable directories at logon, though a later scan skips either
    // if it cannot be opened.
    if (root.empty() || !CanReadDir(root + "/cur") || !CanReadDir(root + "/new"))
        return MAPI_E_LOGON_FAILED;
    out = std::make_shared<MaildirSession>(root);
    return S_OK;
}

} // namespace kestrune::mapi
