// Saving a mail's attachments: the fast way, the hand-over to the thorough
// way, names from outside, and the .msg files of attached mails.
#include "kestrunempipe/export/testing/ExportTestSupport.h"
#include "kestrunempipe/export/testing/FakeMapiStore.h"

#include "kestrunempipe/export/AttachmentSaving.h"
#include "kestrunempipe/export/MsgFile.h"
#include "platform/mapi/Storage.h"
#include "platform/mapi/Streams.h"
#include "platform/mapi/testing/MsgConvert.h"

namespace kestrune::mpipe::testing {
namespace {

using namespace mapi;

// The DOS form of Out("att"). The fixture maps drive K: onto drive_.
const std::string kFolder = "K:\\Mail\\Inbox\\att";

class Attachments : public ExportFixture {
protected:
    // store_ is declared before mail_, so it is built first and can create the mail here. The
    // PR_HASATTACH flag is needed, because without it SaveAllAttachments saves nothing.
    Attachments() : mail_(store_.Add("mail", "A", 1261749900)) {
        mail_->Props().Set(MakeBool(PR_HASATTACH, true));
        std::filesystem::create_directories(Out("att"));
    }

    // A by-value attachment. An empty name leaves its property unset, so the code under test has
    // to fall back to other names.
    std::shared_ptr<MemoryAttach> File(const std::string& longName, const std::string& data,
                                       const std::string& shortName = "") {
        auto a = mail_->AddAttachment();
        a->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
        if (!longName.empty())
            a->Props().Set(MakeString(PR_ATTACH_LONG_FILENAME, longName));
        if (!shortName.empty())
            a->Props().Set(MakeString(PR_ATTACH_FILENAME, shortName));
        a->Props().Set(MakeBinary(PR_ATTACH_DATA_BIN, data));
        return a;
    }

    // An embedded-message attachment. Its subject and body are what the .msg checks look for after
    // conversion.
    std::shared_ptr<MemoryAttach> Mail(const std::string& displayName, const std::string& subject) {
        auto inner = std::make_shared<MemoryMessage>();
        inner->Props().Set(MakeString(PR_SUBJECT, subject));
        inner->Props().Set(MakeString(PR_BODY, "Body of " + subject));
        auto a = mail_->AddAttachment();
        a->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG));
        if (!displayName.empty())
            a->Props().Set(MakeString(PR_DISPLAY_NAME, displayName));
        a->SetEmbeddedMessage(inner);
        return a;
    }

    // Logs on through the fake, opens the mail by its entry id and saves through the fast path.
    // Position -1 is the default. OnePositionSavesOneAttachment shows that 1 selects the second
    // attachment.
    bool SaveFastWay(int position = -1) {
        CMAPIEx mapi(store_.Logon());
        EXPECT_TRUE(mapi.Login());
        EXPECT_TRUE(mapi.OpenMessageStore());
        CMAPIMessage message;
        EXPECT_TRUE(message.Open(mapi, mail_->Props().Find(PR_ENTRYID)->bin));
        return SaveMessageAttachments(message, kFolder, position);
    }

    std::map<std::string, std::string> Saved() const { return FilesBelow(Out("att")); }

    FakeMapiStore store_;
    std::shared_ptr<MemoryMessage> mail_;
};

TEST_F(Attachments, FastWayKeepsTheNames) {
    File("report-2009.pdf", "%PDF");
    File("", "first");
    File("", "second");
    File("", "short", "SHORT.TXT");
    EXPECT_TRUE(SaveFastWay());
    // Unnamed attachments become "Attachment.dat" and then "Attachment (2).dat", and a short name
    // is used when no long name is set.
    EXPECT_EQ(Saved(), (std::map<std::string, std::string>{{"report-2009.pdf", "%PDF"},
                                                           {"Attachment.dat", "first"},
                                                           {"Attachment (2).dat", "second"},
                                                           {"SHORT.TXT", "short"}}));
}

TEST_F(Attachments, AnAttachedMailHandsAllToTheThoroughWay) {
    File("report-2009.pdf", "%PDF");
    Mail("Meeting minutes for the whole project team", "Minutes");
    File("", "unnamed");
    EXPECT_TRUE(SaveFastWay());
    const auto saved = Saved();
    // The fast way's file stays; the thorough way saves all again under
    // cleaned names. The attached mail's failed fast save leaves no file.
    EXPECT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved.at("report-2009.pdf"), "%PDF");
    EXPECT_EQ(saved.at("report_2009.pdf"), "%PDF");
    EXPECT_EQ(saved.at("Unknown"), "unnamed");
    ASSERT_TRUE(saved.count("Meeting minutes for the whole proje.msg"));

    // Converting the .msg back to a mail proves the file can be read and keeps the subject and
    // body.
    const auto converted =
        mapi::testing::MsgConvert(Out("att/Meeting minutes for the whole proje.msg"));
    ASSERT_EQ(converted.exitCode, 0) << converted.errors;
    EXPECT_NE(converted.eml.find("Subject: Minutes"), std::string::npos) << converted.eml;
    EXPECT_NE(converted.eml.find("Body of Minutes"), std::string::npos) << converted.eml;
}

TEST_F(Attachments, NamesFromOutsideNeverLeaveTheFolder) {
    // The fast path keeps only the last part of this name, so it lands as evil.txt.
    File("..\\..\\..\\evil.txt", "fast");
    File("a?b.txt", "refused by Windows"); // fails the fast way
    File("../../../evil2.txt", "thorough");
    // "a?b.txt" breaks the fast path, so all three attachments are saved again by the thorough
    // path. That path turns separators and "?" into "_" instead of following them.
    EXPECT_TRUE(SaveFastWay());
    const auto all = FilesBelow(drive_);
    for (const auto& [path, data] : all)
        EXPECT_EQ(path.rfind("Mail/Inbox/att/", 0), 0u) << path;
    EXPECT_EQ(Saved(), (std::map<std::string, std::string>{{"evil.txt", "fast"},
                                                           {".._.._.._evil.txt", "fast"},
                                                           {"a_b.txt", "refused by Windows"},
                                                           {".._.._.._evil2.txt", "thorough"}}));
}

// The names show the naming rules. A mail not already named ".msg" in that exact case gets ".msg"
// added. A second "note.msg" becomes "note (2).msg". A mail with no name is "Unknown.msg". A
// by-reference file is saved from its data, an unknown method is skipped, and the display name is
// used when no file name is set.
TEST_F(Attachments, ThoroughWayByAttachMethod) {
    Mail("note.msg", "one");
    Mail("note.MSG", "two");
    Mail("note.msg", "three");
    Mail("", "four"); // no name at all
    auto byRef = File("linked.txt", "by reference");
    byRef->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_BY_REFERENCE));
    auto other = File("skipped.txt", "unknown method");
    other->Props().Set(MakeLong(PR_ATTACH_METHOD, 7));
    auto named = File("", "display name");
    named->Props().Set(MakeString(PR_DISPLAY_NAME, "shown.txt"));

    // An OLE attachment held as a storage with a class id. Reopening the saved file below checks
    // that the class id came through.
    auto ole = std::make_shared<MemoryStorage>();
    ole->SetClass(GUID{0xABCDEF01, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
    std::shared_ptr<IStream> s;
    ole->CreateStream("CONTENTS", STGM_CREATE, s);
    s->Write("ole data", 8, nullptr);
    auto storageObject = mail_->AddAttachment();
    storageObject->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_OLE));
    storageObject->Props().Set(MakeString(PR_ATTACH_LONG_FILENAME, "picture.ole"));
    storageObject->SetStorage(ole);
    auto streamObject = mail_->AddAttachment();
    streamObject->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_OLE));
    streamObject->Props().Set(MakeString(PR_ATTACH_LONG_FILENAME, "docfile.ole"));
    // An OLE attachment held as raw docfile bytes, which are expected back unchanged.
    streamObject->SetDocfileBytes({'d', 'o', 'c'});

    ASSERT_EQ(SaveAllAttachments(mail_.get(), kFolder), S_OK);
    const auto saved = Saved();
    for (const char* name : {"note.msg", "note.MSG.msg", "note (2).msg", "Unknown.msg"})
        EXPECT_TRUE(saved.count(name)) << name;
    EXPECT_EQ(saved.at("linked.txt"), "by reference");
    EXPECT_EQ(saved.at("shown.txt"), "display name");
    EXPECT_FALSE(saved.count("skipped.txt"));
    EXPECT_EQ(saved.at("docfile.ole"), "doc");
    std::shared_ptr<IStorage> back;
    ASSERT_EQ(StgOpenStorage(kFolder + "\\picture.ole", STGM_READ, back), S_OK);
    STATSTG stat;
    back->Stat(stat);
    EXPECT_EQ(stat.clsid, (GUID{0xABCDEF01, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}));
    // Eight files: the four mails, linked.txt, shown.txt, docfile.ole and picture.ole.
    EXPECT_EQ(saved.size(), 8u);

    const auto three = mapi::testing::MsgConvert(Out("att/note (2).msg"));
    EXPECT_NE(three.eml.find("Subject: three"), std::string::npos) << three.eml;

    // Without attachments flagged, nothing is done.
    mail_->Props().Set(MakeBool(PR_HASATTACH, false));
    // Emptying the folder makes sure the next check sees only what the second call writes.
    std::filesystem::remove_all(Out("att"));
    std::filesystem::create_directories(Out("att"));
    EXPECT_EQ(SaveAllAttachments(mail_.get(), kFolder), S_OK);
    EXPECT_TRUE(Saved().empty());
    EXPECT_EQ(SaveAllAttachments(nullptr, kFolder), E_INVALIDARG);
    EXPECT_EQ(SaveAttachment(nullptr, kFolder), E_INVALIDARG);
}

TEST_F(Attachments, OnePositionSavesOneAttachment) {
    File("first.txt", "1");
    File("second.txt", "2");
    File("third.txt", "3");
    EXPECT_TRUE(SaveFastWay(1));
    EXPECT_EQ(Saved(), (std::map<std::string, std::string>{{"second.txt", "2"}}));
}

// A message whose attachment table breaks while it is read: the copy into a
// .msg file fails after the properties went in.
class BrokenAttachments final : public IMessage {
public:
    // Forwards everything to the wrapped message except the attachment table.
    explicit BrokenAttachments(std::shared_ptr<MemoryMessage> m) : m_(std::move(m)) {}
    HRESULT GetProps(const SPropTagArray& t, ULONG f, std::vector<SPropValue>& v) override {
        return m_->GetProps(t, f, v);
    }
    HRESULT GetPropList(ULONG f, SPropTagArray& t) override { return m_->GetPropList(f, t); }
    HRESULT OpenProperty(ULONG t, const IID& i, ULONG f, std::shared_ptr<IUnknown>& o) override {
        return m_->OpenProperty(t, i, f, o);
    }
    HRESULT SetProps(const std::vector<SPropValue>& v) override { return m_->SetProps(v); }
    HRESULT SaveChanges(ULONG f) override { return m_->SaveChanges(f); }
    HRESULT GetAttachmentTable(ULONG f, std::shared_ptr<IMAPITable>& out) override {
        std::shared_ptr<IMAPITable> inner;
        m_->GetAttachmentTable(f, inner);
        // The inner call's result is ignored. A failAfter of 0 makes the first QueryRows fail,
        // which happens after WriteMsgFile has already copied the properties.
        out = std::make_shared<detail::FailingTable>(inner, 0);
        return S_OK;
    }
    HRESULT OpenAttach(ULONG n, const IID* i, ULONG f, std::shared_ptr<IAttach>& o) override {
        return m_->OpenAttach(n, i, f, o);
    }
    HRESULT CreateAttach(const IID* i, ULONG f, ULONG& n, std::shared_ptr<IAttach>& o) override {
        return m_->CreateAttach(i, f, n, o);
    }
    HRESULT GetRecipientTable(ULONG f, std::shared_ptr<IMAPITable>& o) override {
        return m_->GetRecipientTable(f, o);
    }
    HRESULT ModifyRecipients(ULONG f, const SRowSet& r) override {
        return m_->ModifyRecipients(f, r);
    }

private:
    std::shared_ptr<MemoryMessage> m_;
};

TEST_F(Attachments, AFailedMsgFileLeavesNothing) {
    auto inner = std::make_shared<MemoryMessage>();
    inner->Props().Set(MakeString(PR_SUBJECT, "x"));
    EXPECT_EQ(WriteMsgFile(nullptr, kFolder + "\\a.msg"), E_INVALIDARG);
    EXPECT_EQ(WriteMsgFile(inner.get(), ""), E_INVALIDARG);
    EXPECT_EQ(SaveEmbeddedMessage(nullptr, kFolder + "\\a.msg"), E_INVALIDARG);
    // A parent folder that does not exist makes the write fail.
    EXPECT_TRUE(FAILED(WriteMsgFile(inner.get(), kFolder + "\\missing\\a.msg")));

    BrokenAttachments broken(inner);
    EXPECT_TRUE(FAILED(WriteMsgFile(&broken, kFolder + "\\broken.msg")));
    // Neither the missing-folder write nor the broken one leaves a file behind.
    EXPECT_TRUE(Saved().empty());

    // The same message without the broken table writes exactly one file.
    EXPECT_EQ(WriteMsgFile(inner.get(), kFolder + "\\ok.msg"), S_OK);
    EXPECT_EQ(Saved().size(), 1u);
}

TEST(IsNonEmptyStringProp, TypeAndText) {
    // The check holds only when the value's type matches the one asked for and the text is not
    // empty. An error value or a PT_LONG both fail it.
    EXPECT_TRUE(IsNonEmptyStringProp(MakeString(PR_ATTACH_LONG_FILENAME_W, "a"), PT_UNICODE));
    EXPECT_FALSE(IsNonEmptyStringProp(MakeString(PR_ATTACH_LONG_FILENAME_W, ""), PT_UNICODE));
    EXPECT_FALSE(IsNonEmptyStringProp(MakeString(PR_ATTACH_LONG_FILENAME_W, "a"), PT_STRING8));
    EXPECT_FALSE(IsNonEmptyStringProp(MakeError(PR_ATTACH_LONG_FILENAME_W), PT_UNICODE));
    EXPECT_FALSE(IsNonEmptyStringProp(MakeLong(PR_ATTACH_METHOD, 1), PT_LONG));
}

} // namespace
} // namespace kestrune::mpipe::testing
