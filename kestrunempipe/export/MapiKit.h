#pragma once
// A small wrapper kit over the mail store interface, as the export uses it:
// CMAPIEx holds the logon, the default store, the current folder and its
// contents table; CMAPIMessage is one open mail with the texts the export
// writes.
#include "kestrunempipe/export/TimePicture.h"
#include "platform/mapi/MapiObjects.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune::mpipe {

class CMAPIMessage;

class CMAPIEx {
public:
    // How a session is made; the default logs on with the default profile.
    using Logon = std::function<HRESULT(ULONG flags, std::shared_ptr<mapi::IMAPISession>& out)>;
    static Logon DefaultLogon();

    explicit CMAPIEx(Logon logon = DefaultLogon());
    ~CMAPIEx();
    CMAPIEx(const CMAPIEx&) = delete;
    CMAPIEx& operator=(const CMAPIEx&) = delete;

    // MAPIInitialize / MAPIUninitialize, counted.
    static bool Init(ULONG flags);
    static void Term();

    bool Login(ULONG flags = mapi::MAPI_EXTENDED | mapi::MAPI_USE_DEFAULT | mapi::MAPI_NEW_SESSION);
    void Logout();
    bool IsLoggedOn() const { return session_ != nullptr; }
    // Opens the store whose row in the stores table has PR_DEFAULT_STORE.
    bool OpenMessageStore();
    // Opens the default store's receive folder for the empty message class
    // and makes it the current folder.
    bool OpenInbox();
    // The current folder's contents table (MAPI_UNICODE, columns
    // PR_MESSAGE_FLAGS and PR_ENTRYID).
    bool GetContents();
    bool SortContents(ULONG order, ULONG sortField = mapi::PR_MESSAGE_DELIVERY_TIME);

    enum class NextResult { Message, End, Failed };
    // Opens the next mail of the contents table; read mails are passed over
    // when unreadOnly. Rows whose mail has vanished are passed over too.
    // Failed when the table cannot be read (failures are caught here).
    NextResult GetNextMessage(CMAPIMessage& message, bool unreadOnly);

    mapi::IMAPISession* Session() const { return session_.get(); }
    mapi::IMsgStore* Store() const { return store_.get(); }

private:
    Logon logon_;
    std::shared_ptr<mapi::IMAPISession> session_;
    std::shared_ptr<mapi::IMsgStore> store_;
    std::shared_ptr<mapi::IMAPIFolder> folder_;
    std::shared_ptr<mapi::IMAPITable> contents_;
};

class CMAPIMessage {
public:
    // Opens the mail and fetches its sender name, sender address and subject.
    bool Open(CMAPIEx& mapi, const std::vector<BYTE>& entryId);
    void Close();

    const std::string& GetSenderName() const { return senderName_; }
    // PR_SENDER_EMAIL_ADDRESS; for an "EX" sender the address-book entry's
    // PR_SMTP_ADDRESS, else its PR_EMAIL_ADDRESS.
    const std::string& GetSenderEmail() const { return senderEmail_; }
    const std::string& GetSubject() const { return subject_; }

    // PR_MESSAGE_DELIVERY_TIME in seconds since 1970; nullopt without one.
    std::optional<std::int64_t> GetReceivedSeconds() const;
    std::optional<LocalTime> GetReceivedTime() const;
    std::string GetTo() const;
    std::string GetCC() const;
    // 0 unless PR_HASATTACH is set and the attachment table has rows.
    int GetAttachmentCount() const;
    // PR_BODY read through its stream; empty when there is none.
    std::string GetBody() const;
    // The text of PR_RTF_COMPRESSED: the wrapped plain text, the text of
    // wrapped HTML, or the visible text of other RTF; empty without one.
    std::string GetRTF() const;

    // Saves an attachment's PR_ATTACH_DATA_BIN into the file at path (a
    // local path). False when the data cannot be opened or the file cannot be
    // written; the data is opened first, so a failed save leaves no file.
    static bool SaveAttachment(mapi::IAttach& attachment, const std::string& path);

    const std::shared_ptr<mapi::IMessage>& Message() const { return message_; }

private:
    std::string TextProp(ULONG tag) const;

    std::shared_ptr<mapi::IMessage> message_;
    std::string senderName_;
    std::string senderEmail_;
    std::string subject_;
};

} // namespace kestrune::mpipe
