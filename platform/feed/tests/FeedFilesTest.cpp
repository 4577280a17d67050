// Names from outside made safe, files created only where the name is free,
// server texts that cannot change what the POP3 URL reaches.
#include "platform/feed/FeedFiles.h"
#include "platform/feed/MailHeader.h"
#include "platform/feed/Pop3Client.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::feed;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// The cases show slashes, backslashes, colons and reserved punctuation dropped, leading and
// trailing spaces and dots trimmed, a tab made a space, a trailing control byte gone, valid UTF-8
// kept and an invalid byte turned into an underscore.
TEST(FeedNames, OutsideNamesBecomeOneSafeComponent) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Quarterly report", "Quarterly report"},
        {"../../etc/passwd", "etcpasswd"},
        {"..\\..\\x", "x"},
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
        {"..", ""},
        {"  .hidden. ", "hidden"},
        {"tab\there\x01", "tab here"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"bad\xFFutf8", "bad_utf8"},
    };
    for (const auto& c : cases) {
        const std::string name = CleanFileName(c.in);
        EXPECT_EQ(name, c.out) << c.in;
        // The empty result from ".." is not held to IsSafeName; only non-empty names must pass it.
        if (!name.empty()) {
            EXPECT_TRUE(IsSafeName(name)) << c.in;
        }
    }
    // Cut at a character boundary.
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += "\xC3\xA9";
    // A hundred two-byte characters make 200 bytes; a limit of 11 falls inside the sixth
    // character, so five whole characters, 10 bytes, are kept and no lone lead byte is left.
    const std::string cut = CleanFileName(longName, 11);
    EXPECT_EQ(cut.size(), 10u);
    EXPECT_TRUE(IsSafeName(cut));
}

TEST(FeedNames, MailStemFromDateAndSubject) {
    // UTC makes the local stamp in the stem equal the header's +0000 time.
    paths::testing::ScopedTimeZone tz("UTC");
    const MailHeader h =
        ParseMailHeader("From: a@b.c\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?= "
                        "../x\r\nDate: Fri, 25 Dec 2009 14:30:05 +0000\r\n\r\nhi\r\n");
    EXPECT_EQ(h.subject, "Gr\xC3\xBC\xC3\x9F"
                         "e ../x");
    ASSERT_TRUE(h.date);
    // 1261751405 is 2009-12-25 14:30:05 UTC in seconds since the epoch.
    EXPECT_EQ(*h.date, 1261751405);
    // With a header date the second argument is not used; the slash of "../x" is dropped while its
    // dots, now inside the name, stay.
    EXPECT_EQ(MailFileStem(h, 0), "2009-12-25 14.30.05 Gr\xC3\xBC\xC3\x9F"
                                  "e ..x");
    // With neither date nor subject, the given fallback time and "(no subject)" are used.
    EXPECT_EQ(MailFileStem(MailHeader{}, 1261751405), "2009-12-25 14.30.05 (no subject)");
    EXPECT_EQ(ParseLocalStamp("20091225143000"), 1261751400);
    // Seconds may be left out: twelve digits read as the same minute, 1261751400 being 14:30:00.
    EXPECT_EQ(ParseLocalStamp("200912251430"), 1261751400);
    // Month 13 and a non-digit character both give no time.
    EXPECT_FALSE(ParseLocalStamp("20091325143000"));
    EXPECT_FALSE(ParseLocalStamp("2009122514300x"));
}

// note.eml already belongs to the user, so the first write takes "note (2)" and the second "note
// (3)"; the time passed with the first becomes its modification time.
TEST(FeedFiles, NewFilesNeverReplaceOnesThatAreThere) {
    paths::testing::TempRoot root;
    const std::string dir = root.MakeDir("feed");
    { std::ofstream(dir + "/note.eml") << "mine"; }
    auto a = WriteNewFile(dir, "note", ".eml", "first", 1261751400);
    auto b = WriteNewFile(dir, "note", ".eml", "second");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, "note (2).eml");
    EXPECT_EQ(*b, "note (3).eml");
    EXPECT_EQ(Slurp(dir + "/note.eml"), "mine");
    EXPECT_EQ(Slurp(dir + "/note (2).eml"), "first");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/note (2).eml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1261751400);
    // A stem that is not one name is refused and nothing is made.
    EXPECT_FALSE(WriteNewFile(dir, "../escape", ".eml", "x"));
    // Here the whole name would be just "..".
    EXPECT_FALSE(WriteNewFile(dir, "", "..", "x"));
    EXPECT_FALSE(fs::exists(root.path() + "/escape.eml"));
    // A folder that is not there takes nothing.
    EXPECT_FALSE(WriteNewFile(dir + "/missing", "x", ".eml", "x"));
}

TEST(FeedFiles, FeedFolderMapsDriveFoldersAndRefusesEscapes) {
    paths::testing::TempRoot root;
    const std::string drive = root.MakeDir("drive");
    fs::create_directories(drive + "/Mail/Inbox");
    // K: is mapped to the temporary drive folder, so backslash paths under it resolve there.
    ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive));
    EXPECT_EQ(FeedFolder("K:\\Mail\\Inbox"), drive + "/Mail/Inbox");
    // Climbing past the drive folder, a missing folder, an empty text and an unmapped letter all
    // give no folder.
    EXPECT_FALSE(FeedFolder("K:\\Mail\\..\\..\\x"));
    EXPECT_FALSE(FeedFolder("K:\\Missing"));
    EXPECT_FALSE(FeedFolder(""));
    EXPECT_FALSE(FeedFolder("Q:\\Mail"));
}

// A pop3 or pop3s scheme may be given in any case with spaces around it; without one, port 995
// picks pop3s and port 0 leaves the port out. Paths, user parts, a port inside the server text,
// other schemes, inner spaces, an empty server and ports such as 70000 or -1 are refused.
TEST(Pop3Urls, OnlyPlainHostsAndPortsMakeAUrl) {
    const struct {
        const char* server;
        long port;
        const char* url; // nullptr: refused
    } cases[] = {
        {"pop.example.org", 110, "pop3://pop.example.org:110/"},
        {"pop.example.org", 995, "pop3s://pop.example.org:995/"},
        {"pop.example.org", 0, "pop3://pop.example.org/"},
        {" POP3S://mail.example.org ", 1995, "pop3s://mail.example.org:1995/"},
        {"pop3://127.0.0.1", 2110, "pop3://127.0.0.1:2110/"},
        {"[::1]", 110, "pop3://[::1]:110/"},
        {"evil.org/1?x", 110, nullptr},
        {"user@evil.org", 110, nullptr},
        {"evil.org:25", 110, nullptr},
        {"imap://evil.org", 143, nullptr},
        {"a b", 110, nullptr},
        {"", 110, nullptr},
        {"pop.example.org", 70000, nullptr},
        {"pop.example.org", -1, nullptr},
    };
    for (const auto& c : cases) {
        const auto url = Pop3Url(c.server, c.port);
        if (c.url) {
            // Comparing optionals also fails when the URL was refused.
            EXPECT_EQ(url, std::optional<std::string>(c.url)) << c.server;
        } else {
            EXPECT_FALSE(url) << c.server;
        }
    }
}
