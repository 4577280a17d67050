/*
 * Checks that copying an in-memory mail into a compound storage gives the .msg layout. SampleMail
 * builds a mail with a non-ASCII subject, plain and compressed RTF bodies, one recipient and three
 * attachments: a file by value, an embedded mail and an OLE storage. WriteInto opens a message
 * over the storage, stamps the mail class and copies the mail without the kExcluded properties.
 * The tests then read streams and sub-storages back by their property-tag names. They also check
 * that a file-backed docfile appears on disk only at Commit, and that testing::MsgConvert turns
 * the committed file into an eml that holds the expected text.
 */
#include "platform/mapi/MsgStorage.h"
#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MemoryMessage.h"
#include "platform/mapi/RtfText.h"
#include "platform/mapi/Storage.h"
#include "platform/mapi/Streams.h"
#include "platform/mapi/testing/MsgConvert.h"

#include "platform/paths/testing/TempRoot.h"
#include "platform/win/Utf.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrune::mapi {
namespace {

// The properties left out when a mail is copied into a .msg file.
const SPropTagArray kExcluded = {PR_ACCESS,
                                 PR_BODY_W,
                                 PR_RTF_SYNC_BODY_COUNT,
                                 PR_RTF_SYNC_BODY_CRC,
                                 PR_RTF_SYNC_BODY_TAG_W,
                                 PR_RTF_SYNC_PRFX_COUNT,
                                 PR_RTF_SYNC_TRAILING_COUNT};

// The fixture mail shared by all three tests: one recipient and three attachments, which the
// header checks count as 1 and 3.
std::shared_ptr<MemoryMessage> SampleMail() {
    auto msg = std::make_shared<MemoryMessage>();
    auto& p = msg->Props();
    p.Set(MakeString(PR_SUBJECT, "Quarterly r\xC3\xA9sum\xC3\xA9"));
    p.Set(MakeString(PR_SENDER_NAME, "Jane Doe"));
    p.Set(MakeString(PR_SENDER_EMAIL_ADDRESS, "jane@example.org"));
    p.Set(MakeString(PR_BODY, "The body text.\r\nSecond line."));
    // The compressed RTF wraps the same text as PR_BODY, so the plain body read back later matches
    // it whichever property it came from.
    p.Set(MakeBinary(PR_RTF_COMPRESSED,
                     CompressRtf(WrapTextInRtf("The body text.\r\nSecond line."), true)));
    // This tag is in kExcluded, so the layout test expects no property entry to carry it.
    p.Set(MakeLong(PR_RTF_SYNC_BODY_CRC, 1234));
    p.Set(MakeTime(PR_MESSAGE_DELIVERY_TIME, 1261749900));
    p.Set(MakeBool(PR_HASATTACH, true));
    p.Set(MakeString(PR_DISPLAY_TO, "Bob"));
    msg->AddRecipient({MakeString(PR_DISPLAY_NAME, "Bob"),
                       MakeString(PR_EMAIL_ADDRESS, "bob@example.org"),
                       MakeString(PR_ADDRTYPE, "SMTP"), MakeLong(PR_RECIPIENT_TYPE, MAPI_TO)});

    auto file = msg->AddAttachment();
    file->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
    file->Props().Set(MakeString(PR_ATTACH_LONG_FILENAME, "notes.txt"));
    // The loader gives the attachment's bytes only when asked; the layout test expects exactly 'h'
    // 'i' in the attachment's 37010102 stream.
    file->SetDataLoader([] {
        return std::optional<std::vector<BYTE>>(std::vector<BYTE>{'h', 'i'});
    });

    auto inner = std::make_shared<MemoryMessage>();
    inner->Props().Set(MakeString(PR_SUBJECT, "Inner mail"));
    inner->Props().Set(MakeString(PR_BODY, "Inner body."));
    auto mail = msg->AddAttachment();
    mail->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG));
    mail->Props().Set(MakeString(PR_DISPLAY_NAME, "Inner mail"));
    mail->SetEmbeddedMessage(inner);

    // The class id and the three-byte CONTENTS stream set here are read back under attachment
    // #00000002 to show that the OLE storage is copied whole.
    auto ole = std::make_shared<MemoryStorage>();
    ole->SetClass(GUID{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
    std::shared_ptr<IStream> contents;
    ole->CreateStream("CONTENTS", STGM_CREATE, contents);
    contents->Write("ole", 3, nullptr);
    auto object = msg->AddAttachment();
    object->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_OLE));
    object->SetStorage(ole);
    return msg;
}

// Copies src into a new message on storage, as a .msg file is written.
HRESULT WriteInto(IMessage& src, const std::shared_ptr<IStorage>& storage) {
    // Each step runs only if every step before it succeeded, so hr holds the first failure.
    std::shared_ptr<IMsgSession> session;
    std::shared_ptr<IMessage> dest;
    HRESULT hr = OpenIMsgSession(session);
    if (SUCCEEDED(hr))
        hr = OpenIMsgOnIStg(session, storage, dest);
    if (SUCCEEDED(hr))
        hr = WriteClassStg(*storage, CLSID_MailMessage);
    if (SUCCEEDED(hr))
        hr = src.CopyTo({}, kExcluded, IID_IMessage, *dest, 0);
    if (SUCCEEDED(hr))
        hr = dest->SaveChanges(KEEP_OPEN_READWRITE);
    // The session is closed on every path, including after a failed step.
    CloseIMsgSession(session);
    return hr;
}

// EXPECT rather than ASSERT records a missing stream as a failure and returns an empty vector, so
// the test goes on with its other checks.
std::vector<BYTE> StreamBytes(IStorage& storage, const std::string& name) {
    std::shared_ptr<IStream> s;
    std::vector<BYTE> bytes;
    EXPECT_EQ(storage.OpenStream(name, STGM_READ, s), S_OK) << name;
    if (s)
        ReadAll(*s, bytes);
    return bytes;
}

// A storage that fails to open is recorded as a failure and comes back as a null pointer.
std::shared_ptr<IStorage> Sub(IStorage& storage, const std::string& name) {
    std::shared_ptr<IStorage> s;
    EXPECT_EQ(storage.OpenStorage(name, STGM_READ, s), S_OK) << name;
    return s;
}

// Little-endian read of four bytes: 03 00 00 00 gives 3. The top byte is widened to uint32 before
// the 24-bit shift so that a byte above 0x7F cannot reach the sign of an int.
std::uint32_t Le32(const std::vector<BYTE>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

TEST(MsgStorage, WritesTheOutlookLayout) {
    auto storage = std::make_shared<MemoryStorage>();
    auto src = SampleMail();
    ASSERT_EQ(WriteInto(*src, storage), S_OK);

    STATSTG root;
    storage->Stat(root);
    EXPECT_EQ(root.clsid, CLSID_MailMessage);

    // Header: counts of recipients and attachments, 32 bytes at the top.
    const auto props = StreamBytes(*storage, "__properties_version1.0");
    ASSERT_GE(props.size(), 32u);
    // One recipient and three attachments, so the next ids are 1 and 3.
    EXPECT_EQ(Le32(props, 8), 1u);  // next recipient id
    EXPECT_EQ(Le32(props, 12), 3u); // next attachment id
    // The counts of recipients and attachments: 1 and 3, the same as the next ids.
    EXPECT_EQ(Le32(props, 16), 1u);
    EXPECT_EQ(Le32(props, 20), 3u);
    // After the 32-byte header the stream holds only whole 16-byte entries.
    EXPECT_EQ((props.size() - 32) % 16, 0u);

    // Text as UTF-16LE; the string's size in the entry counts its NUL.
    const auto subject = StreamBytes(*storage, "__substg1.0_0037001F");
    EXPECT_EQ(subject, ToUtf16LeBytes(*Utf8ToUtf16("Quarterly r\xC3\xA9sum\xC3\xA9"), false));
    bool found = false;
    // Each entry starts with the property tag; for a string, the size sits at offset 8.
    for (std::size_t at = 32; at + 16 <= props.size(); at += 16) {
        if (Le32(props, at) == PR_SUBJECT) {
            found = true;
            // With NUL: "Quarterly résumé" is 16 UTF-16 units, 32 bytes in the stream, so the
            // entry must say 34.
            EXPECT_EQ(Le32(props, at + 8), subject.size() + 2);
        }
        // The excluded properties are not copied, whatever their type.
        EXPECT_NE(Le32(props, at), PR_RTF_SYNC_BODY_CRC);
    }
    EXPECT_TRUE(found);

    // The plain body was left out of the copy and comes back from the RTF body.
    const auto body = StreamBytes(*storage, "__substg1.0_1000001F");
    EXPECT_EQ(body, ToUtf16LeBytes(u"The body text.\r\nSecond line.", false));

    // Recipients and attachments are numbered from #00000000 in the order they were added, with
    // eight hex digits.
    auto recip = Sub(*storage, "__recip_version1.0_#00000000");
    EXPECT_EQ(StreamBytes(*recip, "__substg1.0_3003001F"),
              ToUtf16LeBytes(u"bob@example.org", false));
    auto file = Sub(*storage, "__attach_version1.0_#00000000");
    EXPECT_EQ(StreamBytes(*file, "__substg1.0_37010102"), (std::vector<BYTE>{'h', 'i'}));
    auto mail = Sub(*storage, "__attach_version1.0_#00000001");
    // The embedded mail is a sub-storage of the attachment under tag 3701 with object type 000D,
    // not a stream.
    auto inner = Sub(*mail, "__substg1.0_3701000D");
    EXPECT_EQ(StreamBytes(*inner, "__substg1.0_0037001F"), ToUtf16LeBytes(u"Inner mail", false));
    // An attached message has the 24-byte header of an embedded message.
    EXPECT_EQ((StreamBytes(*inner, "__properties_version1.0").size() - 24) % 16, 0u);
    // The OLE attachment's storage also sits under 3701000D, with its class id kept.
    auto ole = Sub(*Sub(*storage, "__attach_version1.0_#00000002"), "__substg1.0_3701000D");
    STATSTG oleStat;
    ole->Stat(oleStat);
    EXPECT_EQ(oleStat.clsid, (GUID{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(StreamBytes(*ole, "CONTENTS"), (std::vector<BYTE>{'o', 'l', 'e'}));
    // The named-property storage is expected in every written .msg.
    EXPECT_TRUE(Sub(*storage, "__nameid_version1.0"));
}

TEST(MsgStorage, FileIsWrittenOnlyByCommitAndReadsBack) {
    paths::testing::TempRoot root;
    const std::string path = root.path() + "/mail.msg";
    std::shared_ptr<IStorage> storage;
    ASSERT_EQ(StgCreateStorageEx(path, STGM_CREATE | STGM_READWRITE, STGFMT_DOCFILE, 4096,
                                 IID_IStorage, storage),
              S_OK);
    auto src = SampleMail();
    ASSERT_EQ(WriteInto(*src, storage), S_OK);
    // The docfile is held in memory: WriteInto alone must not create the file.
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    ASSERT_TRUE(std::filesystem::exists(path));

    // 4096-byte sectors: the header says so (sector shift 12).
    std::shared_ptr<IStream> raw;
    ASSERT_EQ(OpenStreamOnFile(path, STGM_READ, raw), S_OK);
    std::vector<BYTE> bytes;
    ReadAll(*raw, bytes);
    ASSERT_GT(bytes.size(), 32u);
    // Byte 30 of a compound file's header is the sector shift: 2^12 = 4096, the sector size asked
    // for above.
    EXPECT_EQ(bytes[30], 12);

    std::shared_ptr<IStorage> back;
    ASSERT_EQ(StgOpenStorage(path, STGM_READ, back), S_OK);
    STATSTG s;
    back->Stat(s);
    EXPECT_EQ(s.clsid, CLSID_MailMessage);
    EXPECT_EQ(StreamBytes(*back, "__substg1.0_0037001F"),
              StreamBytes(*storage, "__substg1.0_0037001F"));

    // A storage released without Commit leaves nothing; a failed Commit
    // leaves nothing either.
    const std::string other = root.path() + "/other.msg";
    ASSERT_EQ(StgCreateDocfile(other, STGM_CREATE | STGM_READWRITE, storage), S_OK);
    // Released without Commit: nothing may reach the disk.
    storage.reset();
    EXPECT_FALSE(std::filesystem::exists(other));
    // Creating the docfile under a folder that does not exist still succeeds; only Commit touches
    // the disk, so Commit is where it fails.
    ASSERT_EQ(
        StgCreateDocfile(root.path() + "/missing/x.msg", STGM_CREATE | STGM_READWRITE, storage),
        S_OK);
    EXPECT_TRUE(FAILED(storage->Commit(STGC_DEFAULT)));
}

TEST(MsgStorage, MsgconvertReadsTheFile) {
    paths::testing::TempRoot root;
    const std::string path = root.path() + "/mail.msg";
    std::shared_ptr<IStorage> storage;
    ASSERT_EQ(StgCreateStorageEx(path, STGM_CREATE | STGM_READWRITE, STGFMT_DOCFILE, 4096,
                                 IID_IStorage, storage),
              S_OK);
    auto src = SampleMail();
    ASSERT_EQ(WriteInto(*src, storage), S_OK);
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);

    // The external converter must read the committed file, including the embedded mail's subject
    // and body and the attachment's name.
    const auto result = testing::MsgConvert(path);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(result.eml.find("Subject: Quarterly"), std::string::npos) << result.eml;
    EXPECT_NE(result.eml.find("The body text."), std::string::npos) << result.eml;
    EXPECT_NE(result.eml.find("notes.txt"), std::string::npos) << result.eml;
    EXPECT_NE(result.eml.find("Subject: Inner mail"), std::string::npos) << result.eml;
    EXPECT_NE(result.eml.find("Inner body."), std::string::npos) << result.eml;
}

} // namespace
} // namespace kestrune::mapi
