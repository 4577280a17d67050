// The export pass over an inbox in memory: layout and contents of the mail
// files, the date range, read mails, stops and failures.
#include "kestrunempipe/export/testing/ExportTestSupport.h"
#include "kestrunempipe/export/testing/FakeMapiStore.h"

#include "kestrunempipe/export/ExchangeExport.h"
#include "kestrunempipe/export/LocalFiles.h"
#include "kestrunempipe/export/MapiExchangeSession.h"
#include "kestrunempipe/sync/ExchangeSync.h"
#include "kestrunempipe/testing/FakeFeed.h"
#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/RtfText.h"

#include <sys/stat.h>

namespace kestrune::mpipe::testing {
namespace {

using namespace mapi;

constexpr std::int64_t kJaneTime = 1261749900; // 2009-12-25 14:05:00 UTC, a Friday
// Every exported text is expected to start with these three bytes.
const std::string kBom = "\xEF\xBB\xBF";

class Export : public ExportFixture {
protected:
    std::shared_ptr<MemoryMessage> Jane() {
        auto m = store_.Add("Re: Plan. Final?", "Jane Doe", kJaneTime);
        m->Props().Set(MakeString(PR_SENDER_EMAIL_ADDRESS, "jane@example.org"));
        m->Props().Set(MakeString(PR_DISPLAY_TO, "Bob Smith; ann@example.org"));
        m->Props().Set(MakeString(PR_BODY, "See you.\r\nJane"));
        return m;
    }

    // Also sets PR_HASATTACH on the mail, since attachments are only saved when it is set.
    static void AddFile(MemoryMessage& m, const std::string& name, const std::string& data) {
        auto a = m.AddAttachment();
        a->Props().Set(MakeLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
        a->Props().Set(MakeString(PR_ATTACH_LONG_FILENAME, name));
        a->Props().Set(MakeBinary(PR_ATTACH_DATA_BIN, data));
        m.Props().Set(MakeBool(PR_HASATTACH, true));
    }

    bool Run() { return Pass().complete; }
    // Each pass uses a new session on the fixture's clock. The logon result is ignored on purpose,
    // so a failed logon still runs ExportMessages and reports an incomplete pass.
    ExchangeExportResult Pass() {
        MapiExchangeSession session(clock_, store_.Logon());
        session.Logon(); // a failed logon leaves the pass without an inbox
        return session.ExportMessages(job_);
    }

    FakeMapiStore store_;
};

TEST_F(Export, JaneDoesMailByteForByte) {
    Jane();
    EXPECT_TRUE(Run());
    const auto files = Exported();
    ASSERT_EQ(files.size(), 1u);
    // The day folder is "yyyy-MM-dd, ddd", and the mail folder is "HH.mm tt" plus the sender,
    // which gives "14.05 PM". In the text file name, ':' and '.' become '_' and the '?' is gone.
    EXPECT_EQ(files.begin()->first, "2009-12-25, Fri/14.05 PM Jane Doe/Re_ Plan_ Final.txt");
    EXPECT_EQ(files.begin()->second,
              kBom + "From: Jane Doe (jane@example.org, received: 25.12.2009 14:05:00)\r\n"
                     "To: Bob Smith; ann@example.org\r\n"
                     "Cc: \r\n"
                     "Subject: Re: Plan. Final?\r\n"
                     "\r\n"
                     "See you.\r\nJane");
    // One pause follows the one mail that was written.
    EXPECT_EQ(clock_.Sleeps(), std::vector<unsigned>{kMailPauseMs});
    EXPECT_TRUE(log_.Has(msg::kExchangeSyncing));
}

// "?" and "*" are characters of a name in the export's existence test,
// never wildcards that find another item.
TEST_F(Export, ExistenceTestsTakeNamesLiterally) {
    // LocalPathExists reaches the new folder through the K: mapping.
    std::filesystem::create_directories(drive_ + "/Mail/Box1");
    EXPECT_TRUE(LocalPathExists("K:\\Mail\\Box1"));
    EXPECT_FALSE(LocalPathExists("K:\\Mail\\Box?"));
    EXPECT_FALSE(LocalPathExists("K:\\Mail\\Box*"));
}

TEST_F(Export, MailWithAttachmentsGetsAFolderOfItsOwn) {
    auto m = Jane();
    AddFile(*m, "report-2009.pdf", "%PDF");
    AddFile(*m, "notes.txt", "notes");
    EXPECT_TRUE(Run());
    // The attachment folder is named from the subject with ':' replaced but '.' kept, while the
    // text file inside still uses the "Re_ Plan_ Final" name.
    const std::string dir = "2009-12-25, Fri/14.05 PM Jane Doe/Re_ Plan. Final/";
    const auto files = Exported();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(files.count(dir + "Re_ Plan_ Final.txt"));
    EXPECT_EQ(files.at(dir + "report-2009.pdf"), "%PDF");
    EXPECT_EQ(files.at(dir + "notes.txt"), "notes");

    // The next pass finds the attachment folder and passes the mail over at once.
    clock_.Sleeps();
    const auto sleepsBefore = clock_.Sleeps().size();
    EXPECT_TRUE(Run());
    // No pause is added, so the mail with attachments is passed over at once.
    EXPECT_EQ(clock_.Sleeps().size(), sleepsBefore);
    EXPECT_EQ(Exported(), files);
}

TEST_F(Export, TextsOfEveryKindOfBody) {
    // An RTF-only body is turned back into text, with its line break kept as CRLF.
    auto rtfOnly = store_.Add("rtf", "A", kJaneTime);
    rtfOnly->Props().Set(
        MakeBinary(PR_RTF_COMPRESSED, CompressRtf(WrapTextInRtf("From RTF\r\nok"), true)));
    // HTML wrapped in RTF comes out with its paragraphs separated by a blank line.
    auto htmlRtf = store_.Add("html", "B", kJaneTime);
    htmlRtf->Props().Set(
        MakeBinary(PR_RTF_COMPRESSED, CompressRtf(WrapHtmlInRtf("<p>One</p><p>Two</p>"), true)));
    store_.Add("", "C", kJaneTime); // no text at all, no subject
    // The non-ASCII characters of the subject turn into spaces in the file name, while the header
    // and the body keep the UTF-8 bytes as they are.
    auto wide = store_.Add("Gr\xC3\xBC\xC3\x9F"
                           "e",
                           "D", kJaneTime);
    wide->Props().Set(MakeString(PR_BODY, "\xF0\x9F\x98\x80 \xE2\x82\xAC")); // real UTF-8 out
    EXPECT_TRUE(Run());

    const std::string header = "From: %s (sender@example.org, received: 25.12.2009 14:05:00)\r\n"
                               "To: \r\nCc: \r\nSubject: ";
    // Builds the expected file: BOM, header with the sender, subject, a blank line, then the text.
    auto expect = [&](const std::string& sender, const std::string& subject,
                      const std::string& text) {
        std::string h = header;
        h.replace(h.find("%s"), 2, sender);
        return kBom + h + subject + "\r\n\r\n" + text;
    };
    const auto files = Exported();
    EXPECT_EQ(files.at("2009-12-25, Fri/14.05 PM A/rtf.txt"), expect("A", "rtf", "From RTF\r\nok"));
    EXPECT_EQ(files.at("2009-12-25, Fri/14.05 PM B/html.txt"),
              expect("B", "html", "One\r\n\r\nTwo"));
    EXPECT_EQ(files.at("2009-12-25, Fri/14.05 PM C/(no subject).txt"),
              expect("C", "(no subject)", ""));
    EXPECT_EQ(files.at("2009-12-25, Fri/14.05 PM D/Gr  e.txt"),
              expect("D",
                     "Gr\xC3\xBC\xC3\x9F"
                     "e",
                     "\xF0\x9F\x98\x80 \xE2\x82\xAC"));
}

// With syncRange 0, mails at or after lastSyncTime are taken. The mail exactly at lastSync is
// kept, the one at lastSync - 1 is not, and the older one behind it is never reached. The pass
// still counts as complete.
TEST_F(Export, DateRangeEndsAtTheFirstOlderMail) {
    const std::int64_t lastSync = 1261747740; // 2009-12-25 13:29:00
    store_.Add("at 13:30", "A", lastSync + 60);
    store_.Add("at 13:29:00", "A", lastSync);
    store_.Add("at 13:28:59", "A", lastSync - 1);
    store_.Add("at 12:00", "A", lastSync - 5340);
    job_.syncRange = 0;
    job_.lastSyncTime = lastSync;
    EXPECT_TRUE(Run()); // the range was covered
    const auto files = Exported();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.count("2009-12-25, Fri/13.30 PM A/at 13_30.txt"));
    EXPECT_TRUE(files.count("2009-12-25, Fri/13.29 PM A/at 13_29_00.txt"));

    // With SyncRange 1 every mail is taken.
    job_.syncRange = 1;
    EXPECT_TRUE(Run());
    EXPECT_EQ(Exported().size(), 4u);
}

// mailStatus 0 skips mails flagged MSGFLAG_READ, and mailStatus 1 takes them too.
TEST_F(Export, ReadMailsOnlyWithMailStatusOne) {
    store_.Add("unread", "A", kJaneTime);
    store_.Add("read", "A", kJaneTime, true);
    job_.mailStatus = 0;
    EXPECT_TRUE(Run());
    EXPECT_EQ(Exported().size(), 1u);
    EXPECT_TRUE(Exported().count("2009-12-25, Fri/14.05 PM A/unread.txt"));
    job_.mailStatus = 1;
    EXPECT_TRUE(Run());
    EXPECT_TRUE(Exported().count("2009-12-25, Fri/14.05 PM A/read.txt"));
}

// Both mails map to "14.05 PM A/Same.txt". The newer one, first in the table, is written, and the
// older one does not overwrite it.
TEST_F(Export, SameSenderMinuteAndSubjectShareOnePath) {
    auto newer = store_.Add("Same", "A", kJaneTime + 30);
    newer->Props().Set(MakeString(PR_BODY, "newer"));
    auto older = store_.Add("Same", "A", kJaneTime + 10);
    older->Props().Set(MakeString(PR_BODY, "older"));
    EXPECT_TRUE(Run());
    const auto files = Exported();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files.begin()->second.find("newer"), std::string::npos);
    EXPECT_EQ(clock_.Sleeps().size(), 2u); // written, then found
}

// Mails are one minute apart, newest first. The stop set during the second pause ends the pass
// with two files, and the pass reports incomplete.
TEST_F(Export, StopOrAFailedReadCutsThePassShort) {
    for (int i = 0; i < 4; ++i)
        store_.Add("mail " + std::to_string(i), "A", kJaneTime - i * 60);
    // Stop during the pause after the second mail.
    clock_.OnSleep([this](unsigned n) {
        if (n == 2)
            stop_ = 1;
    });
    EXPECT_FALSE(Run());
    EXPECT_EQ(Exported().size(), 2u);

    stop_ = 0;
    clock_.OnSleep(nullptr);
    // Rows fail after three are read. The first two mails already exist, the third is written, and
    // the pass is incomplete.
    store_.failRowsAfter = 3;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Exported().size(), 3u);
}

// A failed logon and a missing inbox both give an incomplete pass with nothing exported, yet the
// syncing message is still logged.
TEST_F(Export, NoLogonOrNoInboxExportsNothing) {
    store_.Add("x", "A", kJaneTime);
    store_.logonFails = true;
    EXPECT_FALSE(Run());
    store_.logonFails = false;
    store_.noInbox = true;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Exported().empty());
    EXPECT_TRUE(log_.Has(msg::kExchangeSyncing));
}

// Even with a date range, a mail without a delivery time is exported, under "(no date)" and with
// an empty received field.
TEST_F(Export, MailWithoutDeliveryTimeGoesToAFolderOfItsOwn) {
    store_.Add("undated", "Jane Doe", 0);
    job_.syncRange = 0;
    job_.lastSyncTime = kJaneTime;
    EXPECT_TRUE(Run());
    const auto files = Exported();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "(no date)/Jane Doe/undated.txt");
    EXPECT_NE(files.begin()->second.find("received: )"), std::string::npos);
}

// An "EX" sender is looked up in the address book by PR_SENDER_ENTRYID. Its PR_SMTP_ADDRESS is
// used when present, and otherwise PR_EMAIL_ADDRESS.
TEST_F(Export, ExchangeSendersGiveTheirSmtpAddress) {
    auto ex = store_.Add("ex", "Boss", kJaneTime);
    ex->Props().Set(MakeString(PR_SENDER_ADDRTYPE, "EX"));
    ex->Props().Set(MakeString(PR_SENDER_EMAIL_ADDRESS, "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=BOSS"));
    ex->Props().Set(MakeBinary(PR_SENDER_ENTRYID, "boss"));
    auto user = std::make_shared<MemoryMessage>();
    user->Props().Set(MakeString(PR_SMTP_ADDRESS, "boss@example.org"));
    user->Props().Set(MakeString(PR_EMAIL_ADDRESS, "/O=ORG/CN=BOSS"));
    store_.addressBook[std::vector<BYTE>{'b', 'o', 's', 's'}] = user;

    auto old = store_.Add("old", "Old", kJaneTime);
    old->Props().Set(MakeString(PR_SENDER_ADDRTYPE, "EX"));
    old->Props().Set(MakeBinary(PR_SENDER_ENTRYID, "old"));
    auto oldUser = std::make_shared<MemoryMessage>();
    oldUser->Props().Set(MakeString(PR_EMAIL_ADDRESS, "/O=ORG/CN=OLD"));
    store_.addressBook[std::vector<BYTE>{'o', 'l', 'd'}] = oldUser;

    EXPECT_TRUE(Run());
    const auto files = Exported();
    // substr starts at 3 to skip the BOM.
    EXPECT_EQ(files.at("2009-12-25, Fri/14.05 PM Boss/ex.txt").substr(3, 40),
              "From: Boss (boss@example.org, received: ");
    EXPECT_EQ(files.at("2009-12-25, Fri/14.05 PM Old/old.txt").substr(3, 36),
              "From: Old (/O=ORG/CN=OLD, received: ");
}

// Separators in the sender's name are dropped, not followed, so the whole drive holds just the two
// files inside the day folder.
TEST_F(Export, HostileSenderStaysInsideTheDayFolder) {
    store_.Add("evil", "x\\..\\..\\..\\evil", kJaneTime);
    store_.Add("slash", "../../../etc", kJaneTime);
    EXPECT_TRUE(Run());
    const auto all = FilesBelow(drive_);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_TRUE(all.count("Mail/Inbox/2009-12-25, Fri/14.05 PM x......evil/evil.txt"));
    EXPECT_TRUE(all.count("Mail/Inbox/2009-12-25, Fri/14.05 PM ......etc/slash.txt"));
}

// A mail that fails is skipped and logged with its DOS path. The pass still completes, and
// oldestFailed carries that mail's delivery time.
TEST_F(Export, FailuresSkipOneMailAreLoggedAndBoundTheLastSyncTime) {
    // A file where the day folder of one mail would go: its mail folder
    // cannot be made.
    std::ofstream(Out("2009-12-24, Thu")) << "in the way";
    store_.Add("blocked", "A", kJaneTime - 86400);
    store_.Add("fine", "B", kJaneTime);
    ExchangeExportResult result = Pass();
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.oldestFailed, kJaneTime - 86400);

    const std::string blocked = "K:\\Mail\\Inbox\\2009-12-24, Thu\\14.05 PM A";
    EXPECT_TRUE(log_.Has("ERROR: EXCHANGE Failed to create directory " + blocked));
    EXPECT_TRUE(Exported().count("2009-12-25, Fri/14.05 PM B/fine.txt"));

    // Once the way is free the mail is written.
    std::filesystem::remove(Out("2009-12-24, Thu"));
    result = Pass();
    EXPECT_TRUE(result.complete);
    // Once nothing fails, oldestFailed stays empty.
    EXPECT_FALSE(result.oldestFailed);
    EXPECT_TRUE(Exported().count("2009-12-24, Thu/14.05 PM A/blocked.txt"));
}

// The service around the export: the last sync time moves on only after a
// pass that went through.
TEST_F(Export, ServiceWritesBackOnlyAfterAWholePass) {
    store_.Add("one", "A", kJaneTime);
    store_.Add("two", "A", kJaneTime - 60);
    FakeFeed feed(1262304000);
    auto env = feed.Environment();
    env->exchangeSessions = MakeMapiExchangeSessionFactory(feed.clock, store_.Logon());
    MailFeedAccount account;
    account.protocol = MailProtocol::Exchange;
    account.syncRange = 1;
    account.mailStatus = 1;

    // One whole pass, stopped during the wait after it.
    {
        ExchangeSync svc(env, "\\Mail\\Inbox", 60, account);
        ASSERT_TRUE(svc.Init());
        feed.clock.OnSleep([&](unsigned) {
            if (feed.clock.Sleeps().back() == SyncServiceBase::kSleepStepMs)
                svc.Stop();
        });
        svc.Run();
        feed.clock.OnSleep(nullptr);
    }
    EXPECT_EQ(Exported().size(), 2u);
    ASSERT_EQ(feed.keys.writes.size(), 1u);
    // The key holds the folder with its backslashes turned into colons.
    EXPECT_EQ(feed.keys.writes[0].first, "Software\\Kestrune\\mobile\\mailsync\\:Mail:Inbox\\2");

    // A stop in the middle of the pass: the pass ends early, nothing is
    // written back, and the mail left over is exported by a later pass.
    store_.Add("three", "A", kJaneTime + 60);
    store_.Add("four", "A", kJaneTime + 120);
    {
        ExchangeSync svc(env, "\\Mail\\Inbox", 60, account);
        // Stopping at the first pause cuts the pass after "four", the newest mail, so only one of
        // the two new mails is written.
        feed.clock.OnSleep([&svc](unsigned) { svc.Stop(); });
        svc.Run();
        feed.clock.OnSleep(nullptr);
    }
    EXPECT_EQ(Exported().size(), 3u);
    EXPECT_EQ(feed.keys.writes.size(), 1u);
    // Every session that logged on also logged off, including the session of the stopped pass.
    EXPECT_EQ(store_.logons, store_.logoffs);
}

// A mail passed over for a failure keeps the last sync time from moving
// past it: with "Mails newer last sync" the next pass still reaches it.
TEST_F(Export, ServiceTriesAFailedMailAgainNextPass) {
    std::ofstream(Out("2009-12-24, Thu")) << "in the way";
    store_.Add("blocked", "A", kJaneTime - 86400);
    store_.Add("fine", "B", kJaneTime);
    FakeFeed feed(1262304000); // 2010-01-01
    auto env = feed.Environment();
    env->exchangeSessions = MakeMapiExchangeSessionFactory(feed.clock, store_.Logon());
    MailFeedAccount account;
    account.protocol = MailProtocol::Exchange;
    account.syncRange = 0;
    account.mailStatus = 1;
    account.lastSyncTime = kJaneTime - 2 * 86400;

    // Two passes: the way is freed during the wait after the first, and
    // the service stops in the wait after the second.
    ExchangeSync svc(env, "\\Mail\\Inbox", 60, account);
    ASSERT_TRUE(svc.Init());
    int steps = 0;
    std::size_t filesAfterFirst = 0;
    // Only sleeps of kSleepStepMs count, so the per-mail pauses do not move the step counter.
    feed.clock.OnSleep([&](unsigned) {
        if (feed.clock.Sleeps().back() != SyncServiceBase::kSleepStepMs)
            return;
        if (++steps == 1) {
            filesAfterFirst = Exported().size();
            std::filesystem::remove(Out("2009-12-24, Thu"));
        } else if (steps == 61) {
            svc.Stop();
        }
    });
    svc.Run();
    feed.clock.OnSleep(nullptr);

    EXPECT_EQ(filesAfterFirst, 2u); // the fine mail's text and the file in the way
    ASSERT_EQ(feed.keys.writes.size(), 2u);
    // 20091224140500 is kJaneTime - 86400, the blocked mail's delivery time, written back instead
    // of a later time.
    EXPECT_EQ(feed.keys.writes[0].second, "20091224140500") << "not past the blocked mail";
    // The feed's clock starts at 2010-01-01 00:00, so now less 31 minutes falls on 2009-12-31.
    EXPECT_GT(feed.keys.writes[1].second, "20091231") << "now less 31 minutes";
    EXPECT_TRUE(Exported().count("2009-12-24, Thu/14.05 PM A/blocked.txt"));
    // The blocked mail's text and the fine one's text, now that the file in the way is gone.
    EXPECT_EQ(Exported().size(), 2u);
}

} // namespace
} // namespace kestrune::mpipe::testing
