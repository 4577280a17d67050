/*
 * Tests the folder-name, path-splitting, GUID-string and file-time helpers directly. The file-time
 * tests map a temporary folder to the letter X: so that Windows-form paths reach real files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

#include "kestrune/core/rootfolders/FolderNames.h"
#include "kestrune/core/rootfolders/GuidString.h"
#include "kestrune/core/rootfolders/LocalFileTime.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune {
namespace {

// Two calls must give different strings, and the regex pins the upper-case groups and the
// lower-case third group.
TEST(RootFolderHelpersTest, GuidStringHasTheRegistryFormWithALowerCaseThirdGroup) {
    std::string a;
    std::string b;
    ASSERT_EQ(CreateGuidString(a), TRUE);
    ASSERT_EQ(CreateGuidString(b), TRUE);
    EXPECT_EQ(a.size(), 38u);
    static const std::regex form(
        "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

TEST(RootFolderHelpersTest, InvalidNameCharsAreRemovedAfterTrimming) {
    struct Case {
        const char* in;
        const char* out;
    };
    // "Phone ?" keeps its trailing space because trimming runs before the '?' is removed. Input
    // that is all invalid characters, such as "::", cleans to the empty string.
    const Case cases[] = {{"  Memory card:  ", "Memory card"},
                          {"\tC:\r\n", "C"},
                          {"a/b\\c:d*e|f?g<h>i\"j", "abcdefghij"},
                          {"  inner  space ", "inner  space"},
                          {"::", ""},
                          {"Phone ?", "Phone "}, // trimmed before removal
                          {"", ""}};
    for (const Case& c : cases) {
        std::string name = c.in;
        RemoveInvalidNameChars(name);
        EXPECT_EQ(name, c.out) << c.in;
    }
}

TEST(RootFolderHelpersTest, NamesThatCannotBeFoldersGetTheFallback) {
    struct Case {
        std::string in;
        const char* out;
    };
    // "../x" loses only its slash and "..x" is accepted. ".." and "." are refused, while "..." is
    // accepted. An embedded NUL survives cleaning, so the validator refuses that name, and the
    // fallback "Phone" is returned.
    const Case cases[] = {{"Nokia 6630", "Nokia 6630"},
                          {"../x", "..x"},
                          {"..", "Phone"},
                          {".", "Phone"},
                          {" : ", "Phone"},
                          {"/..\\", "Phone"},
                          {std::string("a\0b", 3), "Phone"},
                          {"\xff\xfe", "Phone"},
                          {"...", "..."}};
    for (const Case& c : cases) {
        EXPECT_EQ(MakeFolderName(c.in, kFallbackPhoneFolderName), c.out) << c.in;
    }
}

TEST(RootFolderHelpersTest, SplitParentAndName) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    // "abc" shows that the first character is dropped even when it is not a backslash; "" gives
    // "\" and "".
    const Case cases[] = {{"\\", "\\", ""},       {"\\a", "\\", "a"},
                          {"\\a\\b", "\\a", "b"}, {"\\a\\b\\c", "\\a\\b", "c"},
                          {"abc", "\\", "bc"},    {"", "\\", ""}};
    for (const Case& c : cases) {
        // The outputs start as "?" so that a case that failed to assign either one is seen.
        std::string parent = "?";
        std::string name = "?";
        SplitParentAndName(c.path, parent, name);
        EXPECT_EQ(parent, c.parent) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

class LocalFileTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = root_.MakeDir("drive");
        // After this, "X:\a.txt" maps to the file drive_/a.txt; a.txt is a writable file and
        // Folder a folder for the failing cases.
        ASSERT_TRUE(paths::DefineDosDevice(0, "X:", drive_));
        std::ofstream(drive_ + "/a.txt") << "content";
        root_.MakeDir("drive/Folder");
    }

    static std::int64_t MTime(const std::string& p) {
        struct stat st {};
        // -1 marks a failed stat, so a missing file is never mistaken for time 0.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
    }

    paths::testing::TempRoot root_;
    std::string drive_;
};

TEST_F(LocalFileTimeTest, SetsTheGivenSecondsExactly) {
    // A summer and a winter time, and the epoch: no daylight-saving shift.
    for (std::int64_t t : {std::int64_t{1215510000}, std::int64_t{1229000000}, std::int64_t{0}}) {
        // Setting the time opens the file read-write without truncating, which the content check
        // at the end confirms.
        EXPECT_EQ(SetLocalFileTime("X:\\a.txt", t), TRUE);
        EXPECT_EQ(MTime(drive_ + "/a.txt"), t);
        struct stat st {};
        ::stat((drive_ + "/a.txt").c_str(), &st);
        // The access time must equal the last-write time too.
        EXPECT_EQ(st.st_atim.tv_sec, t);
    }
    std::ifstream in(drive_ + "/a.txt");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "content");
}

TEST_F(LocalFileTimeTest, FailsOnFoldersMissingFilesAndBadPaths) {
    const std::int64_t before = MTime(drive_ + "/Folder");
    // Opening a folder read-write fails, and its time must be unchanged afterwards.
    EXPECT_EQ(SetLocalFileTime("X:\\Folder", 1000), FALSE);
    EXPECT_EQ(MTime(drive_ + "/Folder"), before);
    EXPECT_EQ(SetLocalFileTime("X:\\missing.txt", 1000), FALSE);
    // The file exists, but a path with a ".." component is still refused.
    EXPECT_EQ(SetLocalFileTime("X:\\Folder\\..\\a.txt", 1000), FALSE);
    EXPECT_EQ(SetLocalFileTime("Q:\\a.txt", 1000), FALSE); // letter not defined
}

} // namespace
} // namespace kestrune
