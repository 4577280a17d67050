/*
 * Wires up a chain of MAPI objects held in memory, all pointing back at one FakeMapiStore by
 * reference. The Logon callback makes a Session. The Session opens only the "default" store. The
 * Store answers the receive folder with a fixed id and opens that id as the Inbox, and any other
 * id as a mail with that PR_ENTRYID. The Inbox builds a fresh contents table on each call. Because
 * every object holds a reference, a test can change the public knobs between passes, and the
 * FakeMapiStore must outlive every session it hands out.
 */
#pragma once
// An inbox held in memory for the export's tests: mails are MemoryMessages,
// the address book answers "EX" senders, and the contents table can be made
// to fail after some rows.
#include "kestrunempipe/export/MapiKit.h"
#include "platform/mapi/MemoryMessage.h"
#include "platform/mapi/MemoryTable.h"

#include <map>

namespace kestrune::mpipe::testing {

class FakeMapiStore {
public:
    bool logonFails = false;
    bool noInbox = false;
    // The default of -1 turns failing off. A value of 0 fails the very first QueryRows.
    int failRowsAfter = -1; // QueryRows fails once this many rows were read
    std::vector<std::shared_ptr<mapi::MemoryMessage>> mails;
    std::map<std::vector<BYTE>, std::shared_ptr<mapi::MemoryMessage>> addressBook;
    int logons = 0;
    int logoffs = 0;

    // A mail with the usual properties; deliveryTime 0 leaves it without one.
    std::shared_ptr<mapi::MemoryMessage> Add(const std::string& subject, const std::string& sender,
                                             std::int64_t deliveryTime, bool read = false) {
        using namespace mapi;
        auto m = std::make_shared<MemoryMessage>();
        auto& p = m->Props();
        // The entry id comes from the mail's position, so ids stay unique as long as mails are
        // only appended.
        const std::string id = "fake:" + std::to_string(mails.size());
        p.Set(MakeBinary(PR_ENTRYID, id));
        if (!subject.empty())
            p.Set(MakeString(PR_SUBJECT, subject));
        p.Set(MakeString(PR_SENDER_NAME, sender));
        p.Set(MakeString(PR_SENDER_EMAIL_ADDRESS, "sender@example.org"));
        p.Set(MakeString(PR_SENDER_ADDRTYPE, "SMTP"));
        // A zero time leaves the property unset, and the Inbox row then carries no delivery time.
        if (deliveryTime)
            p.Set(MakeTime(PR_MESSAGE_DELIVERY_TIME, deliveryTime));
        p.Set(MakeLong(PR_MESSAGE_FLAGS, read ? MSGFLAG_READ : 0));
        mails.push_back(m);
        return m;
    }

    CMAPIEx::Logon Logon();
};

namespace detail {

using namespace mapi;

// An object with no properties of its own that refuses to change.
template <typename Interface> class NoProps : public Interface {
public:
    // Reports success with no values, so callers see an object that has no properties instead of
    // an error.
    HRESULT GetProps(const SPropTagArray&, ULONG, std::vector<SPropValue>& v) override {
        v.clear();
        return S_OK;
    }
    HRESULT GetPropList(ULONG, SPropTagArray& t) override {
        t.clear();
        return S_OK;
    }
    HRESULT OpenProperty(ULONG, const IID&, ULONG, std::shared_ptr<IUnknown>&) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT SetProps(const std::vector<SPropValue>&) override { return MAPI_E_NO_ACCESS; }
    HRESULT SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }
};

class FailingTable final : public IMAPITable {
public:
    FailingTable(std::shared_ptr<IMAPITable> inner, int failAfter)
        : inner_(std::move(inner)), failAfter_(failAfter) {}
    HRESULT SetColumns(const SPropTagArray& c, ULONG f) override {
        return inner_->SetColumns(c, f);
    }
    HRESULT SortTable(ULONG t, ULONG o, ULONG f) override { return inner_->SortTable(t, o, f); }
    // The limit is checked before reading and counts only rows already returned, so a single batch
    // can cross it. With failAfter 3, a first call returning 5 rows succeeds and the next call
    // fails.
    HRESULT QueryRows(LONG count, ULONG flags, SRowSet& rows) override {
        if (failAfter_ >= 0 && read_ >= failAfter_)
            return MAPI_E_CALL_FAILED;
        const HRESULT hr = inner_->QueryRows(count, flags, rows);
        read_ += static_cast<int>(rows.size());
        return hr;
    }
    HRESULT GetRowCount(ULONG f, ULONG& c) override { return inner_->GetRowCount(f, c); }
    HRESULT SeekToBeginning() override { return inner_->SeekToBeginning(); }

private:
    std::shared_ptr<IMAPITable> inner_;
    int failAfter_;
    int read_ = 0;
};

class Inbox final : public NoProps<IMAPIFolder> {
public:
    explicit Inbox(FakeMapiStore& s) : s_(s) {}
    // The rows are a snapshot taken now, with only these three columns. Mails added later only
    // show up in the next contents table.
    HRESULT GetContentsTable(ULONG, std::shared_ptr<IMAPITable>& out) override {
        SRowSet rows;
        for (const auto& m : s_.mails) {
            SRow row;
            for (ULONG tag : {PR_ENTRYID, PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME})
                if (const SPropValue* v = m->Props().Find(tag))
                    row.push_back(*v);
            rows.push_back(std::move(row));
        }
        out = std::make_shared<FailingTable>(
            std::make_shared<MemoryTable>(std::move(rows), SPropTagArray{PR_ENTRYID}),
            s_.failRowsAfter);
        return S_OK;
    }

private:
    FakeMapiStore& s_;
};

class Store final : public NoProps<IMsgStore> {
public:
    explicit Store(FakeMapiStore& s) : s_(s) {}
    HRESULT GetReceiveFolder(const std::string&, ULONG, std::vector<BYTE>& id) override {
        if (s_.noInbox)
            return MAPI_E_NOT_FOUND;
        // The fixed id "in" is the one OpenEntry below recognizes as the inbox.
        id = {'i', 'n'};
        return S_OK;
    }
    HRESULT OpenEntry(const std::vector<BYTE>& id, const IID*, ULONG,
                      std::shared_ptr<IUnknown>& out) override {
        if (id == std::vector<BYTE>{'i', 'n'}) {
            out = std::make_shared<Inbox>(s_);
            return S_OK;
        }
        for (const auto& m : s_.mails) {
            // Relies on every mail having a PR_ENTRYID, which Add always sets.
            if (m->Props().Find(PR_ENTRYID)->bin == id) {
                out = m;
                return S_OK;
            }
        }
        return MAPI_E_NOT_FOUND;
    }

private:
    FakeMapiStore& s_;
};

class AddressBook final : public IAddrBook {
public:
    explicit AddressBook(FakeMapiStore& s) : s_(s) {}
    HRESULT OpenEntry(const std::vector<BYTE>& id, ULONG,
                      std::shared_ptr<IMAPIProp>& out) override {
        auto it = s_.addressBook.find(id);
        if (it == s_.addressBook.end())
            return MAPI_E_NOT_FOUND;
        out = it->second;
        return S_OK;
    }

private:
    FakeMapiStore& s_;
};

class Session final : public IMAPISession {
public:
    explicit Session(FakeMapiStore& s) : s_(s) {}
    HRESULT GetMsgStoresTable(ULONG, std::shared_ptr<IMAPITable>& out) override {
        // Only the second row is flagged as the default store. OpenMsgStore accepts only that id,
        // so opening the "other" store gets MAPI_E_NOT_FOUND.
        SRowSet rows{{MakeBinary(PR_ENTRYID, "other"), MakeBool(PR_DEFAULT_STORE, false)},
                     {MakeBinary(PR_ENTRYID, "default"), MakeBool(PR_DEFAULT_STORE, true)}};
        out = std::make_shared<MemoryTable>(std::move(rows), SPropTagArray{});
        return S_OK;
    }
    HRESULT OpenMsgStore(const std::vector<BYTE>& id, ULONG,
                         std::shared_ptr<IMsgStore>& out) override {
        if (std::string(id.begin(), id.end()) != "default")
            return MAPI_E_NOT_FOUND;
        out = std::make_shared<Store>(s_);
        return S_OK;
    }
    HRESULT OpenAddressBook(ULONG, std::shared_ptr<IAddrBook>& out) override {
        out = std::make_shared<AddressBook>(s_);
        return S_OK;
    }
    HRESULT Logoff(ULONG) override {
        // Tests compare this count with logons to check that each session was closed.
        ++s_.logoffs;
        return S_OK;
    }

private:
    FakeMapiStore& s_;
};

} // namespace detail

inline CMAPIEx::Logon FakeMapiStore::Logon() {
    return [this](ULONG, std::shared_ptr<mapi::IMAPISession>& out) -> HRESULT {
        // Counted before the failure check, so failed logons are counted too.
        ++logons;
        if (logonFails)
            return mapi::MAPI_E_LOGON_FAILED;
        out = std::make_shared<detail::Session>(*this);
        return S_OK;
    };
}

} // namespace kestrune::mpipe::testing
