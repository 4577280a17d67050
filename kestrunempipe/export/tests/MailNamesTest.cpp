/*
 * Tests the export's naming rules: a subject becomes a mail's folder and text file name, a time
 * and a sender become the mail folder, and attachment names are cleaned, cut and made unique.
 * Subjects are cut to 35 UTF-16 units and then cleaned. Attachment names take either the thorough
 * path (MakeAttachmentFileName), which repairs them, or the fast path (AttachmentBaseName), which
 * refuses them instead. AttachmentNameSet hands out names within one folder without regard to
 * case. Lengths are budgeted against kMaxLocalPathUnits for whole paths and kMaxNameBytes for
 * single names.
 */
#include "kestrunempipe/export/MailNames.h"
#include "kestrunempipe/export/AttachmentNames.h"

#include "platform/win/Utf.h"

#include <gtest/gtest.h>

namespace kestrune::mpipe {
namespace {

TEST(MailNames, SubjectNameAndItsFolderAndFile) {
    const std::string fifty(50, 'x');
    // Each case holds a subject, its SubjectName, the attachment folder and the text file named
    // after it. ':' becomes '_' and '?' is dropped. Only the text file name also turns dots into
    // '_'. Each non-ASCII character becomes one blank per UTF-16 unit, so "Grüße" gives "Gr  e".
    // Angle brackets, '|', '*', quotes and slashes are dropped, and outer blanks are trimmed.
    const struct {
        std::string subject;
        std::string name;
        std::string folder;
        std::string file;
    } cases[] = {
        {"Re: Plan. Final?", "Re_ Plan. Final", "Re_ Plan. Final", "Re_ Plan_ Final.txt"},
        {"", "(no subject)", "(no subject)", "(no subject).txt"},
        {fifty, std::string(35, 'x'), std::string(35, 'x'), std::string(35, 'x') + ".txt"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr  e", "Gr  e", "Gr  e.txt"},
        {"  <a|b>*\"c\" / d\\e  ", "abc  de", "abc  de", "abc  de.txt"},
        // Cleaning comes after the cut: trailing blanks of a cleaned name
        // are trimmed from the folder and the file.
        {"Caf\xC3\xA9", "Caf ", "Caf", "Caf.txt"},
        {"...and more", "...and more", "...and more", "___and more.txt"},
        // A subject that cleans to nothing, or to a "." or ".." name.
        {"???", "(no subject)", "(no subject)", "(no subject).txt"},
        {"..", "(no subject)", "(no subject)", "(no subject).txt"},
        {" . ", "(no subject)", "(no subject)", "(no subject).txt"},
    };
    // Folder and file are derived from the cleaned name, not from the raw subject.
    for (const auto& c : cases) {
        const std::string name = SubjectName(c.subject);
        EXPECT_EQ(name, c.name) << c.subject;
        EXPECT_EQ(AttachmentFolderName(name), c.folder) << c.subject;
        EXPECT_EQ(TextFileName(name), c.file) << c.subject;
    }
}

TEST(MailNames, SubjectCutCountsUtf16UnitsAndKeepsCharactersWhole) {
    // 34 letters and an emoji (two units): the emoji would be cut in half,
    // so it goes; the cut name holds 34 units.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // 34 + 2 = 36 units exceed 35, so the emoji is dropped whole, and everything after it goes
    // with the cut.
    EXPECT_EQ(SubjectName(std::string(34, 'a') + emoji + "tail"), std::string(34, 'a'));
    // 33 letters and the emoji fit in 35 units; each of its units becomes a blank.
    EXPECT_EQ(SubjectName(std::string(33, 'a') + emoji + "tail"), std::string(33, 'a') + "  ");
}

TEST(MailNames, SenderNamesCannotLeaveTheDayFolder) {
    // Slashes, backslashes, control characters, '?', angle brackets, quotes, '|' and '*' are
    // dropped, ':' becomes '_', and blanks at the ends are trimmed. Non-ASCII letters are kept
    // here, unlike in subjects, and blanks alone leave nothing.
    const struct {
        const char* sender;
        const char* clean;
    } cases[] = {
        {"Jane Doe", "Jane Doe"},
        {"x\\..\\..\\..\\evil", "x......evil"},
        {"../../etc", "....etc"},
        {"Bad\x01\x1F\x7FName\r\n", "BadName"},
        {"Who? <me@x>: \"Boss\" | *", "Who me@x_ Boss"},
        {"J\xC3\xBCrgen M\xC3\xBCller", "J\xC3\xBCrgen M\xC3\xBCller"},
        {"  ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanSenderName(c.sender), c.clean) << c.sender;

    // Time and sender are joined by one blank. An empty part is left out, and with both empty the
    // folder is "(no sender)".
    EXPECT_EQ(MailFolderName("14.05 PM", "Jane Doe"), "14.05 PM Jane Doe");
    EXPECT_EQ(MailFolderName("14.05 PM", ""), "14.05 PM");
    EXPECT_EQ(MailFolderName("", "Jane"), "Jane");
    EXPECT_EQ(MailFolderName("", ""), "(no sender)");
    // A long name is cut to 255 bytes without splitting a character.
    std::string longSender;
    // 200 two-byte characters plus "14.05 PM " make 409 bytes. The cut must land on a character
    // boundary, so 254 or 255 bytes remain.
    for (int i = 0; i < 200; ++i)
        longSender += "\xC3\xBC"; // two bytes each
    const std::string folder = MailFolderName("14.05 PM", longSender);
    EXPECT_LE(folder.size(), kMaxNameBytes);
    EXPECT_GE(folder.size(), kMaxNameBytes - 1);
    EXPECT_TRUE(IsValidUtf8(folder));
}

TEST(AttachmentNames, ThoroughWayCleaning) {
    // Every character between a and b in the second case becomes '_', as do '-', tab and
    // backslash. Dots stay unless the whole name is dots, and é is kept.
    const struct {
        std::string name;
        std::string out;
    } cases[] = {
        {"report-2009.pdf", "report_2009.pdf"},
        {"a\"&*+,-/:;<=>?[\\]^|b", "a__________________b"},
        {"..\\..\\x.txt", ".._.._x.txt"},
        {"..", "__"},
        {"tab\there", "tab_here"},
        {"caf\xC3\xA9.doc", "caf\xC3\xA9.doc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeAttachmentFileName(c.name), c.out) << c.name;

    // At most 259 UTF-16 units, and at most 255 bytes with the extension kept.
    EXPECT_EQ(Utf16Length(MakeAttachmentFileName(std::string(300, 'a'))), 255u);
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9";
    // 400 bytes of two-byte letters plus ".pdf": the cut comes out of the stem, so the extension
    // survives whole.
    const std::string cut = MakeAttachmentFileName(wide + ".pdf");
    EXPECT_LE(cut.size(), kMaxNameBytes);
    EXPECT_TRUE(IsValidUtf8(cut));
    EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
}

// The fast path keeps what follows the last slash or backslash unchanged, so '-' survives. An
// empty or dot-only base, a trailing separator or a forbidden character gives an empty result
// rather than a repaired name.
TEST(AttachmentNames, FastWayTakesTheBaseNameOrFails) {
    EXPECT_EQ(AttachmentBaseName("report-2009.pdf"), "report-2009.pdf");
    EXPECT_EQ(AttachmentBaseName("..\\..\\..\\x.txt"), "x.txt");
    EXPECT_EQ(AttachmentBaseName("/etc/passwd"), "passwd");
    for (const char* bad : {"", "..", "a\\..", "dir/", "a?b.txt", "con:x", "t\x01.txt", "a*"})
        EXPECT_FALSE(AttachmentBaseName(bad)) << bad;
}

TEST(AttachmentNames, OneSaveKeepsEveryName) {
    // Claim compares without regard to case and keeps the claimed spelling. The counter goes
    // before the extension, or at the end when there is none.
    AttachmentNameSet names;
    EXPECT_EQ(names.Claim("Attachment.dat"), "Attachment.dat");
    EXPECT_EQ(names.Claim("Attachment.dat"), "Attachment (2).dat");
    EXPECT_EQ(names.Claim("attachment.DAT"), "attachment (3).DAT");
    EXPECT_EQ(names.Claim("Unknown"), "Unknown");
    EXPECT_EQ(names.Claim("Unknown"), "Unknown (2)");
    EXPECT_EQ(names.Claim("note.msg"), "note.msg");
    EXPECT_EQ(names.Claim("note.msg"), "note (2).msg");
    // The suffix still fits the name limit.
    const std::string longName = std::string(251, 'a') + ".txt";
    names.Claim(longName);
    const std::string second = names.Claim(longName);
    EXPECT_LE(second.size(), kMaxNameBytes);
    EXPECT_EQ(second.substr(second.size() - 8), " (2).txt");
}

TEST(AttachmentNames, NamesFitTheirFolderAndLeaveTheTextFileAlone) {
    // A folder of 200 units leaves 58 for a name.
    const std::string folder = "K:\\" + std::string(197, 'f');
    // ForFolder budgets names by the folder's UTF-16 length. Reserve takes "agenda.txt" without
    // returning it, so the mail's own text file keeps that name.
    AttachmentNameSet names = AttachmentNameSet::ForFolder(folder);
    names.Reserve("agenda.txt");
    EXPECT_EQ(names.Claim("agenda.txt"), "agenda (2).txt");
    EXPECT_EQ(names.Claim("AGENDA.TXT"), "AGENDA (3).TXT");
    const std::string cut = names.Claim(std::string(300, 'n') + ".pdf");
    // The 300-letter stem is cut to 54, so the stem and ".pdf" fill the 58 units.
    EXPECT_EQ(cut, std::string(54, 'n') + ".pdf");
    const std::string again = names.Claim(std::string(300, 'n') + ".pdf");
    // With the counter the stem shrinks to 50: 50 + 8 = 58.
    EXPECT_EQ(again, std::string(50, 'n') + " (2).pdf");
    // Units, not bytes: two-byte characters count one each.
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "\xC3\xA9";
    // 100 two-byte letters count as 100 units and are cut to 58.
    EXPECT_EQ(Utf16Length(names.Claim(wide)), 58u);
}

TEST(MailNames, LongSendersAreCutToLeaveRoomBelowTheMailFolder) {
    const std::string day = "K:\\Mail\\Inbox\\2009-12-25, Fri";
    // The budget is the path limit, less the day folder, one separator, and kMailFolderTailUnits
    // kept for what goes below.
    const std::size_t units = MailFolderNameUnits(day);
    EXPECT_EQ(units, kMaxLocalPathUnits - Utf16Length(day) - 1 - kMailFolderTailUnits);
    const std::string name = MailFolderName("14.05 PM", std::string(400, 's'), units);
    // "14.05 PM " takes 9 units, so the sender gets units - 9 and the name fills the budget
    // exactly.
    EXPECT_EQ(name, "14.05 PM " + std::string(units - 9, 's'));
    EXPECT_LE(Utf16Length(day + "\\" + name) + kMailFolderTailUnits, kMaxLocalPathUnits);
    EXPECT_EQ(MailFolderName("14.05 PM", "Jane Doe", units), "14.05 PM Jane Doe");
    // A day folder that leaves no room still yields a budget of 1, not zero or a wrapped-around
    // value.
    EXPECT_EQ(MailFolderNameUnits(std::string(300, 'x')), 1u);
}

} // namespace
} // namespace kestrune::mpipe
