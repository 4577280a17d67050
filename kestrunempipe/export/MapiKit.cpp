/*
 * Implements the wrapper kit. CMAPIEx narrows the store step by step: Login makes a session,
 * OpenMessageStore picks the default store, OpenInbox opens its receive folder, GetContents opens
 * that folder's table, SortContents orders it, and GetNextMessage reads it row by row. Each step
 * fails while the one before it is missing. Logout drops these objects from the table back to the
 * session. CMAPIMessage opens a mail through its CMAPIEx's store and fetches the remaining texts
 * from the open message when asked.
 */
#include "kestrunempipe/export/MapiKit.h"

#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MapiLogon.h"
#include "platform/mapi/RtfText.h"
#include "platform/mapi/Streams.h"

#include <exception>

namespace kestrune::mpipe {

using namespace mapi;

CMAPIEx::Logon CMAPIEx::DefaultLogon() {
    return [](ULONG flags, std::shared_ptr<IMAPISession>& out) {
        // No window handle, profile name or password are given; flags alone choose the default
        // profile and a new session.
        return MAPILogonEx(0, nullptr, nullptr, flags, out);
    };
}

CMAPIEx::CMAPIEx(Logon logon) : logon_(std::move(logon)) {}

CMAPIEx::~CMAPIEx() {
    Logout();
}

bool CMAPIEx::Init(ULONG flags) {
    return SUCCEEDED(MAPIInitialize(flags));
}

void CMAPIEx::Term() {
    MAPIUninitialize();
}

bool CMAPIEx::Login(ULONG flags) {
    // Logging out first means a repeated Login never keeps the store, folder or table of the
    // session before it.
    Logout();
    std::shared_ptr<IMAPISession> session;
    if (!logon_ || FAILED(logon_(flags, session)) || !session)
        return false;
    session_ = std::move(session);
    return true;
}

void CMAPIEx::Logout() {
    // The objects are released from the innermost outward, and only then does the session log off.
    contents_.reset();
    folder_.reset();
    store_.reset();
    if (session_) {
        session_->Logoff(0);
        session_.reset();
    }
}

bool CMAPIEx::OpenMessageStore() {
    if (!session_)
        return false;
    std::shared_ptr<IMAPITable> stores;
    if (FAILED(session_->GetMsgStoresTable(0, stores)))
        return false;
    SRowSet rows;
    if (FAILED(HrQueryAllRows(*stores, {PR_ENTRYID, PR_DEFAULT_STORE}, rows)))
        return false;
    for (const auto& row : rows) {
        // A row counts only when it carries both columns with the expected tags and a nonzero
        // PR_DEFAULT_STORE. The first such row wins; with none, the result is false.
        if (row.size() == 2 && row[0].ulPropTag == PR_ENTRYID &&
            row[1].ulPropTag == PR_DEFAULT_STORE && row[1].num != 0) {
            std::shared_ptr<IMsgStore> store;
            if (FAILED(session_->OpenMsgStore(row[0].bin, MAPI_BEST_ACCESS | MDB_NO_DIALOG, store)))
                return false;
            store_ = std::move(store);
            return true;
        }
    }
    return false;
}

bool CMAPIEx::OpenInbox() {
    if (!store_)
        return false;
    std::vector<BYTE> id;
    // The empty message class asks for the store's default receive folder.
    if (FAILED(store_->GetReceiveFolder("", 0, id)))
        return false;
    std::shared_ptr<IUnknown> object;
    if (FAILED(store_->OpenEntry(id, nullptr, MAPI_BEST_ACCESS, object)))
        return false;
    auto folder = As<IMAPIFolder>(object);
    if (!folder)
        return false;
    folder_ = std::move(folder);
    // Any contents table belonged to the previous folder, so it is dropped.
    contents_.reset();
    return true;
}

bool CMAPIEx::GetContents() {
    if (!folder_)
        return false;
    std::shared_ptr<IMAPITable> table;
    if (FAILED(folder_->GetContentsTable(MAPI_UNICODE, table)) || !table)
        return false;
    // Fixes each row's layout to index 0 for the flags and index 1 for the entry id, the layout
    // GetNextMessage reads.
    if (FAILED(table->SetColumns({PR_MESSAGE_FLAGS, PR_ENTRYID}, 0)))
        return false;
    contents_ = std::move(table);
    return true;
}

bool CMAPIEx::SortContents(ULONG order, ULONG sortField) {
    // False when there is no contents table yet.
    return contents_ && SUCCEEDED(contents_->SortTable(sortField, order, 0));
}

CMAPIEx::NextResult CMAPIEx::GetNextMessage(CMAPIMessage& message, bool unreadOnly) {
    // Closing first means that after End or Failed the caller holds no mail from an earlier call.
    message.Close();
    if (!contents_)
        return NextResult::Failed;
    try {
        for (;;) {
            SRowSet rows;
            // Each call asks for one row, so the table's position moves one mail at a time; a row
            // lacking its entry id is skipped.
            if (FAILED(contents_->QueryRows(1, 0, rows)))
                return NextResult::Failed;
            if (rows.empty())
                return NextResult::End;
            const SRow& row = rows[0];
            if (row.size() < 2 || row[1].ulPropTag != PR_ENTRYID)
                continue;
            // A row whose flags column came back as an error is treated as unread.
            if (unreadOnly && row[0].ulPropTag == PR_MESSAGE_FLAGS && (row[0].num & MSGFLAG_READ))
                continue;
            // A mail that another program took away since the table was
            // made is passed over.
            if (message.Open(*this, row[1].bin))
                return NextResult::Message;
        }
    } catch (const std::exception&) {
        // An exception from reading a row or opening a mail ends the pass as Failed, not as End.
        return NextResult::Failed;
    }
}

// ---- CMAPIMessage ---------------------------------------------------------

bool CMAPIMessage::Open(CMAPIEx& mapi, const std::vector<BYTE>& entryId) {
    Close();
    if (!mapi.Store())
        return false;
    std::shared_ptr<IUnknown> object;
    if (FAILED(mapi.Store()->OpenEntry(entryId, nullptr, MAPI_BEST_ACCESS, object)))
        return false;
    message_ = As<IMessage>(object);
    if (!message_)
        return false;

    std::vector<SPropValue> v;
    message_->GetProps({PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT, PR_SENDER_ADDRTYPE,
                        PR_SENDER_ENTRYID},
                       MAPI_UNICODE, v);
    // An index beyond the returned values, or an error value, gives an empty text.
    auto text = [&](std::size_t i) { return i < v.size() && !v[i].IsError() ? v[i].text : ""; };
    senderName_ = text(0);
    senderEmail_ = text(1);
    subject_ = text(2);
    // For an "EX" sender, the sender entry id is looked up in the address book. When the lookup
    // fails, the PR_SENDER_EMAIL_ADDRESS value stays.
    if (text(3) == "EX" && v.size() > 4 && !v[4].IsError() && mapi.Session()) {
        std::shared_ptr<IAddrBook> book;
        std::shared_ptr<IMAPIProp> user;
        if (SUCCEEDED(mapi.Session()->OpenAddressBook(0, book)) && book &&
            SUCCEEDED(book->OpenEntry(v[4].bin, 0, user)) && user) {
            std::vector<SPropValue> a;
            user->GetProps({PR_SMTP_ADDRESS, PR_EMAIL_ADDRESS}, MAPI_UNICODE, a);
            if (a.size() == 2)
                senderEmail_ = !a[0].IsError() ? a[0].text : !a[1].IsError() ? a[1].text : "";
        }
    }
    return true;
}

void CMAPIMessage::Close() {
    message_.reset();
    senderName_.clear();
    senderEmail_.clear();
    subject_.clear();
}

std::string CMAPIMessage::TextProp(ULONG tag) const {
    if (!message_)
        return std::string();
    std::vector<SPropValue> v;
    message_->GetProps({tag}, MAPI_UNICODE, v);
    return v.size() == 1 && !v[0].IsError() ? v[0].text : std::string();
}

std::optional<std::int64_t> CMAPIMessage::GetReceivedSeconds() const {
    if (!message_)
        return std::nullopt;
    std::vector<SPropValue> v;
    // Flags are 0 here because the delivery time is not text.
    message_->GetProps({PR_MESSAGE_DELIVERY_TIME}, 0, v);
    if (v.size() != 1 || v[0].IsError())
        return std::nullopt;
    return PropTimeSeconds(v[0]);
}

std::optional<LocalTime> CMAPIMessage::GetReceivedTime() const {
    const auto seconds = GetReceivedSeconds();
    return seconds ? ToLocalTime(*seconds) : std::nullopt;
}

std::string CMAPIMessage::GetTo() const {
    return TextProp(PR_DISPLAY_TO);
}

std::string CMAPIMessage::GetCC() const {
    return TextProp(PR_DISPLAY_CC);
}

int CMAPIMessage::GetAttachmentCount() const {
    if (!message_)
        return 0;
    std::vector<SPropValue> v;
    // The attachment table is opened only when PR_HASATTACH is set and nonzero; a failure on the
    // way gives 0.
    if (FAILED(message_->GetProps({PR_HASATTACH}, 0, v)) || v.size() != 1 || v[0].IsError() ||
        v[0].num == 0)
        return 0;
    std::shared_ptr<IMAPITable> table;
    ULONG count = 0;
    if (FAILED(message_->GetAttachmentTable(0, table)) || !table ||
        FAILED(table->GetRowCount(0, count)))
        return 0;
    return static_cast<int>(count);
}

std::string CMAPIMessage::GetBody() const {
    if (!message_)
        return std::string();
    std::shared_ptr<IUnknown> object;
    if (FAILED(message_->OpenProperty(PR_BODY, IID_IStream, 0, object)))
        return std::string();
    auto stream = As<IStream>(object);
    std::vector<BYTE> bytes;
    if (!stream || FAILED(ReadAll(*stream, bytes)))
        return std::string();
    // The stream's bytes are returned as they are, unconverted.
    return std::string(bytes.begin(), bytes.end());
}

std::string CMAPIMessage::GetRTF() const {
    if (!message_)
        return std::string();
    std::shared_ptr<IUnknown> object;
    if (FAILED(message_->OpenProperty(PR_RTF_COMPRESSED, IID_IStream, 0, object)))
        return std::string();
    auto compressed = As<IStream>(object);
    std::shared_ptr<IStream> rtf;
    std::vector<BYTE> bytes;
    // The compressed stream is wrapped for decompression and read whole, and RtfToText then takes
    // the text out of the RTF.
    if (!compressed || FAILED(WrapCompressedRTFStream(*compressed, 0, rtf)) ||
        FAILED(ReadAll(*rtf, bytes)))
        return std::string();
    return RtfToText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool CMAPIMessage::SaveAttachment(IAttach& attachment, const std::string& path) {
    std::shared_ptr<IUnknown> object;
    if (FAILED(attachment.OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0, object)))
        return false;
    auto data = As<IStream>(object);
    std::shared_ptr<IStream> file;
    if (!data || FAILED(OpenStreamOnFile(path, STGM_CREATE | STGM_READWRITE, file)))
        return false;
    // Pieces of 4096 bytes until the data ends.
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    // A copy that wrote fewer bytes than it read counts as failed.
    if (FAILED(data->CopyTo(*file, UINT64_MAX, &read, &written)) || read != written)
        return false;
    // The result also depends on Commit succeeding.
    return SUCCEEDED(file->Commit(STGC_DEFAULT));
}

} // namespace kestrune::mpipe
