/*
 * Tests the Maildir message store end to end through the MAPI-style interfaces: logon through the
 * profile setting, the inbox contents table built from file names, opening a mail by entry id, and
 * mapping a MIME mail to message, recipient and attachment properties. Each test gets a fresh
 * temporary Maildir with cur, new and tmp, and writes mails as files with Put. Store then logs on,
 * checks for a single default store and opens it, and Contents lists the receive folder newest
 * first. Open and Text read one message and one string property.
 */
#include "platform/mapi/MaildirStore.h"
#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MapiLogon.h"
#include "platform/mapi/RtfText.h"
#include "platform/mapi/Streams.h"

#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

namespace kestrune::mapi {
namespace {

namespace fs = std::filesystem;

class MaildirTest : public ::testing::Test {
protected:
    // All three subdirectories are made because the logon test shows that a directory holding only
    // cur is refused.
    MaildirTest() : maildir_(root_.MakeDir("Maildir")) {
        fs::create_directories(maildir_ + "/cur");
        fs::create_directories(maildir_ + "/new");
        fs::create_directories(maildir_ + "/tmp");
    }

    // rel is relative to the Maildir, e.g. "cur/name:2,S". The temporary ofstream closes and
    // flushes at the end of the statement, before any store reads the file.
    void Put(const std::string& rel, const std::string& content) {
        std::ofstream(maildir_ + "/" + rel, std::ios::binary) << content;
    }

    std::shared_ptr<IMsgStore> Store() {
        std::shared_ptr<IMAPISession> session;
        // Logs on straight at the Maildir path, without the profile setting that the logon test
        // goes through.
        EXPECT_EQ(OpenMaildirSession(maildir_, session), S_OK);
        std::shared_ptr<IMAPITable> stores;
        EXPECT_EQ(session->GetMsgStoresTable(0, stores), S_OK);
        SRowSet rows;
        EXPECT_EQ(HrQueryAllRows(*stores, {PR_ENTRYID, PR_DEFAULT_STORE}, rows), S_OK);
        EXPECT_EQ(rows.size(), 1u);
        // Column 1 is PR_DEFAULT_STORE, so 1 means the one store listed is also the default.
        EXPECT_EQ(rows[0][1].num, 1);
        std::shared_ptr<IMsgStore> store;
        EXPECT_EQ(session->OpenMsgStore(rows[0][0].bin, MAPI_BEST_ACCESS | MDB_NO_DIALOG, store),
                  S_OK);
        return store;
    }

    SRowSet Contents(IMsgStore& store) {
        std::vector<BYTE> inboxId;
        // An empty message class asks for the default receive folder, which gives the inbox entry
        // id.
        EXPECT_EQ(store.GetReceiveFolder("", 0, inboxId), S_OK);
        std::shared_ptr<IUnknown> obj;
        EXPECT_EQ(store.OpenEntry(inboxId, nullptr, 0, obj), S_OK);
        auto inbox = As<IMAPIFolder>(obj);
        std::shared_ptr<IMAPITable> table;
        EXPECT_EQ(inbox->GetContentsTable(MAPI_UNICODE, table), S_OK);
        // Sorting descending puts the newest delivery time first, so rows[0] is the mail with the
        // largest time.
        EXPECT_EQ(table->SortTable(PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND, 0), S_OK);
        SRowSet rows;
        EXPECT_EQ(
            HrQueryAllRows(*table, {PR_ENTRYID, PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME}, rows),
            S_OK);
        return rows;
    }

    std::shared_ptr<IMessage> Open(IMsgStore& store, const std::vector<BYTE>& id) {
        std::shared_ptr<IUnknown> obj;
        EXPECT_EQ(store.OpenEntry(id, nullptr, MAPI_BEST_ACCESS, obj), S_OK);
        return As<IMessage>(obj);
    }

    static std::string Text(IMAPIProp& p, ULONG tag) {
        std::vector<SPropValue> v;
        p.GetProps({tag}, MAPI_UNICODE, v);
        // Properties that can't be read come back as error values, so this shows "<missing>"
        // instead of reading text from an error entry.
        return v[0].IsError() ? "<missing>" : v[0].text;
    }

    paths::testing::TempRoot root_;
    std::string maildir_;
};

TEST_F(MaildirTest, LogonNeedsAReadableMaildir) {
    std::shared_ptr<IMAPISession> session;
    // Logon before MAPIInitialize fails with MAPI_E_NOT_INITIALIZED.
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_NEW_SESSION,
                          session),
              MAPI_E_NOT_INITIALIZED);
    ASSERT_EQ(MAPIInitialize(MAPI_MULTITHREAD_NOTIFICATIONS), S_OK);
    const ULONG flags = MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_NEW_SESSION;

    // The setting names the Maildir.
    RegKey key;
    // The Maildir path is read from this profile value under HKEY_CURRENT_USER.
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kProfileKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(kProfileMaildirValue, maildir_), ERROR_SUCCESS);
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, flags, session), S_OK);
    EXPECT_TRUE(session);

    // Missing, half a Maildir, unreadable: all logon errors.
    ASSERT_EQ(key.SetString(kProfileMaildirValue, root_.path() + "/nothing"), ERROR_SUCCESS);
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, flags, session), MAPI_E_LOGON_FAILED);
    // A failed logon also empties the session out parameter.
    EXPECT_FALSE(session);
    const std::string half = root_.MakeDir("half/cur");
    ASSERT_EQ(key.SetString(kProfileMaildirValue, root_.path() + "/half"), ERROR_SUCCESS);
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, flags, session), MAPI_E_LOGON_FAILED);
    // Root ignores permission bits, so the unreadable case is checked only for other users, and
    // mode 0755 is put back afterwards.
    if (geteuid() != 0) {
        ::chmod((maildir_ + "/cur").c_str(), 0);
        EXPECT_EQ(OpenMaildirSession(maildir_, session), MAPI_E_LOGON_FAILED);
        ::chmod((maildir_ + "/cur").c_str(), 0755);
    }

    // Without the setting: ~/Maildir.
    ASSERT_EQ(key.DeleteValue(kProfileMaildirValue), ERROR_SUCCESS);
    const char* oldHome = std::getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    // With the value deleted, the default is $HOME/Maildir. Pointing HOME at the temp root makes
    // that equal to maildir_.
    setenv("HOME", root_.path().c_str(), 1);
    EXPECT_EQ(DefaultProfileMaildir(), maildir_);
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, flags, session), S_OK);
    // Only the default profile exists.
    EXPECT_EQ(MAPILogonEx(0, "Other", nullptr, flags, session), MAPI_E_LOGON_FAILED);
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    MAPIUninitialize();
}

TEST_F(MaildirTest, ContentsTableListsMailsWithFlagsAndDeliveryTimes) {
    // The flags after ":2," decide the read state: S marks a mail read, so "RF" alone gives 0, and
    // a mail in new is unread.
    Put("cur/1261749900.M1P1.host:2,S", "Subject: read\n\nx");
    Put("cur/1261749800.M2P1.host:2,RF", "Subject: replied\n\nx");
    Put("new/1261749950.M3P1.host", "Subject: new\n\nx");
    // A name with no leading number takes its delivery time from the file's modification time,
    // which is set below to 1000000000.
    Put("cur/notime.host:2,S", "Subject: no time in name\n\nx");
    // The dot file and the subdirectory are skipped, which leaves four rows.
    Put("cur/.hidden", "not a mail");
    fs::create_directories(maildir_ + "/cur/folder");
    utimbuf times{1000000000, 1000000000};
    ::utime((maildir_ + "/cur/notime.host:2,S").c_str(), &times);

    auto store = Store();
    const SRowSet rows = Contents(*store);
    ASSERT_EQ(rows.size(), 4u);
    // Entry ids are "mail:" plus the file name without its ":2,..." part. Rows come newest first:
    // 1261749950, 1261749900, 1261749800, then the mtime-dated mail at 1000000000.
    const struct {
        const char* id;
        LONG flags;
        std::int64_t time;
    } expected[] = {
        {"mail:1261749950.M3P1.host", 0, 1261749950},
        {"mail:1261749900.M1P1.host", MSGFLAG_READ, 1261749900},
        {"mail:1261749800.M2P1.host", 0, 1261749800},
        {"mail:notime.host", MSGFLAG_READ, 1000000000},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(std::string(rows[i][0].bin.begin(), rows[i][0].bin.end()), expected[i].id);
        EXPECT_EQ(rows[i][1].num, expected[i].flags) << expected[i].id;
        EXPECT_EQ(PropTimeSeconds(rows[i][2]), expected[i].time) << expected[i].id;
    }
}

TEST_F(MaildirTest, OpensAMailThatAnotherProgramMoved) {
    Put("new/1261749950.M3P1.host", "Subject: moving\n\nx");
    auto store = Store();
    const SRowSet rows = Contents(*store);
    ASSERT_EQ(rows.size(), 1u);
    // Moving a mail from new to cur and adding flags changes only the suffix, so the id taken
    // before the move still opens the mail.
    fs::rename(maildir_ + "/new/1261749950.M3P1.host", maildir_ + "/cur/1261749950.M3P1.host:2,S");
    auto msg = Open(*store, rows[0][0].bin);
    ASSERT_TRUE(msg);
    EXPECT_EQ(Text(*msg, PR_SUBJECT), "moving");
    fs::remove(maildir_ + "/cur/1261749950.M3P1.host:2,S");
    std::shared_ptr<IUnknown> obj;
    // Once the file is gone, the same id gives MAPI_E_NOT_FOUND.
    EXPECT_EQ(store->OpenEntry(rows[0][0].bin, nullptr, 0, obj), MAPI_E_NOT_FOUND);
}

// A multipart/mixed mail with an encoded-word sender and subject, a group in Cc, text/plain and
// text/html alternatives, an RFC 2231 file name, a base64 attachment and an attached
// message/rfc822 mail.
const char kMixed[] = "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>\n"
                      "To: Jane Doe <jane@example.org>, bob@example.org\n"
                      "Cc: Team: Ann <ann@example.org>, Ben <ben@example.org>;\n"
                      "Subject: =?UTF-8?B?R3LDvMOfZQ==?= and more\n"
                      "Date: Fri, 25 Dec 2009 14:05:00 +0000\n"
                      "Message-ID: <m1@example.org>\n"
                      "MIME-Version: 1.0\n"
                      "Content-Type: multipart/mixed; boundary=\"XX\"\n"
                      "\n"
                      "--XX\n"
                      "Content-Type: multipart/alternative; boundary=\"YY\"\n"
                      "\n"
                      "--YY\n"
                      "Content-Type: text/plain; charset=iso-8859-1\n"
                      "Content-Transfer-Encoding: quoted-printable\n"
                      "\n"
                      "Gr=FC=DFe\n"
                      "line two\n"
                      "--YY\n"
                      "Content-Type: text/html; charset=utf-8\n"
                      "\n"
                      "<p>Gr\xC3\xBC\xC3\x9F"
                      "e</p>\n"
                      "--YY--\n"
                      "--XX\n"
                      "Content-Type: application/pdf\n"
                      "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\n"
                      "Content-Transfer-Encoding: base64\n"
                      "\n"
                      "JVBERi0xLjQK\n"
                      "--XX\n"
                      "Content-Type: message/rfc822\n"
                      "\n"
                      "From: Inner <inner@example.org>\n"
                      "Subject: Meeting minutes\n"
                      "Date: Thu, 24 Dec 2009 10:00:00 +0000\n"
                      "\n"
                      "inner body\n"
                      "--XX--\n";

TEST_F(MaildirTest, MapsAMimeMailToMessageProperties) {
    Put("cur/1261749900.M1P1.host:2,S", kMixed);
    auto store = Store();
    const SRowSet rows = Contents(*store);
    auto msg = Open(*store, rows[0][0].bin);
    ASSERT_TRUE(msg);

    EXPECT_EQ(Text(*msg, PR_SENDER_NAME), "J\xC3\xBCrgen M\xC3\xBCller");
    EXPECT_EQ(Text(*msg, PR_SENDER_EMAIL_ADDRESS), "jm@example.org");
    EXPECT_EQ(Text(*msg, PR_SENDER_ADDRTYPE), "SMTP");
    EXPECT_EQ(Text(*msg, PR_SUBJECT), "Gr\xC3\xBC\xC3\x9F"
                                      "e and more");
    // Display lists join entries with "; " and use the bare address when no name is given. The
    // group name Team does not appear in PR_DISPLAY_CC.
    EXPECT_EQ(Text(*msg, PR_DISPLAY_TO), "Jane Doe; bob@example.org");
    EXPECT_EQ(Text(*msg, PR_DISPLAY_CC), "Ann; Ben");
    // The line end before a boundary belongs to the boundary.
    EXPECT_EQ(Text(*msg, PR_BODY), "Gr\xC3\xBC\xC3\x9F"
                                   "e\r\nline two");
    std::vector<SPropValue> v;
    msg->GetProps(
        {PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS, PR_HASATTACH, PR_HTML, PR_RTF_COMPRESSED}, 0,
        v);
    EXPECT_EQ(PropTimeSeconds(v[0]), 1261749900);
    // The mail sits in cur with flag S, and its attachments add MSGFLAG_HASATTACH.
    EXPECT_EQ(v[1].num, MSGFLAG_READ | MSGFLAG_HASATTACH);
    EXPECT_EQ(v[2].num, 1);
    EXPECT_EQ(std::string(v[3].bin.begin(), v[3].bin.end()), "<p>Gr\xC3\xBC\xC3\x9F"
                                                             "e</p>");
    // The RTF body wraps the plain text.
    EXPECT_EQ(RtfToText(*DecompressRtf(v[4].bin)), "Gr\xC3\xBC\xC3\x9F"
                                                   "e\r\nline two");

    std::shared_ptr<IMAPITable> recips;
    ASSERT_EQ(msg->GetRecipientTable(0, recips), S_OK);
    SRowSet r;
    ASSERT_EQ(HrQueryAllRows(*recips, {PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_RECIPIENT_TYPE}, r),
              S_OK);
    // There are four recipients: Jane Doe and bob from To, then Ann and Ben from the Cc group.
    // r[3] is Ben, a MAPI_CC recipient.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1][1].text, "bob@example.org");
    EXPECT_EQ(r[3][2].num, MAPI_CC);

    std::shared_ptr<IMAPITable> attachments;
    ASSERT_EQ(msg->GetAttachmentTable(0, attachments), S_OK);
    SRowSet a;
    ASSERT_EQ(HrQueryAllRows(
                  *attachments,
                  {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME, PR_ATTACH_METHOD, PR_DISPLAY_NAME}, a),
              S_OK);
    ASSERT_EQ(a.size(), 2u);
    // The RFC 2231 filename* value is percent-decoded as UTF-8.
    EXPECT_EQ(a[0][1].text, "r\xC3\xA9sum\xC3\xA9.pdf");
    EXPECT_EQ(a[0][2].num, ATTACH_BY_VALUE);
    // The attached mail has no file name, and its display name comes from its own Subject.
    EXPECT_TRUE(a[1][1].IsError());
    EXPECT_EQ(a[1][2].num, ATTACH_EMBEDDED_MSG);
    EXPECT_EQ(a[1][3].text, "Meeting minutes");

    std::shared_ptr<IAttach> pdf;
    ASSERT_EQ(msg->OpenAttach(static_cast<ULONG>(a[0][0].num), nullptr, 0, pdf), S_OK);
    std::shared_ptr<IUnknown> obj;
    ASSERT_EQ(pdf->OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0, obj), S_OK);
    std::vector<BYTE> data;
    ASSERT_EQ(ReadAll(*As<IStream>(obj), data), S_OK);
    // The base64 part is decoded before the stream returns it.
    EXPECT_EQ(std::string(data.begin(), data.end()), "%PDF-1.4\n");

    std::shared_ptr<IAttach> mail;
    ASSERT_EQ(msg->OpenAttach(static_cast<ULONG>(a[1][0].num), nullptr, 0, mail), S_OK);
    // An attached mail has no data of its own, only the message.
    EXPECT_EQ(mail->OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0, obj), MAPI_E_NOT_FOUND);
    ASSERT_EQ(mail->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, obj), S_OK);
    auto inner = As<IMessage>(obj);
    EXPECT_EQ(Text(*inner, PR_SUBJECT), "Meeting minutes");
    EXPECT_EQ(Text(*inner, PR_BODY), "inner body");
    EXPECT_EQ(Text(*inner, PR_SENDER_NAME), "Inner");

    // Messages of the store are read-only.
    EXPECT_EQ(msg->SetProps({MakeString(PR_SUBJECT, "x")}), MAPI_E_NO_ACCESS);
}

TEST_F(MaildirTest, HtmlOnlyAndRtfOnlyBodies) {
    Put("cur/1.host:2,",
        "Subject: html\nContent-Type: text/html\n\n<p>Hello</p><p>World &amp; co</p>");
    Put("cur/2.host:2,", "Subject: rtf\nContent-Type: text/rtf\n\n{\\rtf1\\ansi Rich\\par text}");
    auto store = Store();
    const SRowSet rows = Contents(*store);
    // Delivery times come from the leading numbers 1 and 2, so sorting newest first puts 2.host,
    // the RTF mail, at rows[0].
    ASSERT_EQ(rows.size(), 2u);
    auto rtfMail = Open(*store, rows[0][0].bin);
    auto htmlMail = Open(*store, rows[1][0].bin);

    // HTML becomes text: paragraphs are separated by a blank line with CRLF line ends, and &amp;
    // becomes &.
    EXPECT_EQ(Text(*htmlMail, PR_BODY), "Hello\r\n\r\nWorld & co");
    std::vector<SPropValue> v;
    htmlMail->GetProps({PR_HTML, PR_RTF_COMPRESSED}, 0, v);
    EXPECT_FALSE(v[0].IsError());
    // A mail with only HTML still gets PR_RTF_COMPRESSED, whose RTF ReadRtfBody sees as wrapping
    // HTML.
    EXPECT_EQ(ReadRtfBody(*DecompressRtf(v[1].bin)).kind, RtfContent::Html);

    // A mail with only RTF has no PR_BODY, and its RTF is kept as it was sent.
    EXPECT_EQ(Text(*rtfMail, PR_BODY), "<missing>");
    rtfMail->GetProps({PR_RTF_COMPRESSED}, 0, v);
    EXPECT_EQ(*DecompressRtf(v[0].bin), "{\\rtf1\\ansi Rich\\par text}");
}

} // namespace
} // namespace kestrune::mapi
