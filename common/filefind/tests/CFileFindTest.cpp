/*
 * Tests CFileFind against a temporary tree that the fixture maps to drive letter K:, holding
 * "folder" and a 10-byte "photo.v1.jpg". The tests cover look-ahead enumeration, roots in Windows
 * and native form, error codes, UTC times under several zones, the null-name search, reusing one
 * object for a new search, and literal exact search.
 */
#include "common/filefind/CFileFind.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/win/Win32Error.h"

namespace kestrune {
namespace {

class CFileFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive = root.MakeDir("k");
        // Patterns in Windows form resolve only once K: names the temporary folder, so the test
        // stops if the mapping fails.
        ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive));
        root.MakeDir("k/folder");
        std::ofstream(drive + "/folder/photo.v1.jpg") << "0123456789";
    }
    void SetMtime(const std::string& path, std::time_t t) {
        // Both the access time and the modification time are set to t, so GetLastAccessTime reads
        // back the same value.
        const timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    paths::testing::TempRoot root;
    std::string drive;
};

TEST_F(CFileFindTest, LookAheadOverDotsAndOneFile) {
    CFileFind find;
    ASSERT_TRUE(find.FindFile("K:\\folder\\*.*"));
    EXPECT_EQ(find.GetFileName(), "");
    EXPECT_EQ(find.GetLength(), 0u);
    EXPECT_FALSE(find.IsDots());
    CTime t(77);
    // The getter returns FALSE without writing, so t keeps its 77.
    EXPECT_FALSE(find.GetLastWriteTime(t));
    EXPECT_EQ(t.GetTime(), 77);

    // FindFile loaded "." into the look-ahead, so each call makes the buffered entry current and
    // reports whether another was fetched. The third call makes the file current and returns
    // FALSE.
    EXPECT_TRUE(find.FindNextFile());
    EXPECT_EQ(find.GetFileName(), ".");
    EXPECT_TRUE(find.IsDots());
    EXPECT_TRUE(find.FindNextFile());
    EXPECT_EQ(find.GetFileName(), "..");
    EXPECT_TRUE(find.IsDots());
    EXPECT_FALSE(find.FindNextFile());
    // The last entry stays current after the FALSE.
    EXPECT_EQ(find.GetFileName(), "photo.v1.jpg");
    EXPECT_FALSE(find.IsDots());
    EXPECT_FALSE(find.IsDirectory());
    EXPECT_EQ(find.GetLength(), 10u);
    // Only the last extension is cut.
    EXPECT_EQ(find.GetFileTitle(), "photo.v1");
    EXPECT_EQ(find.GetFilePath(), "K:\\folder\\photo.v1.jpg");
    EXPECT_EQ(find.GetFileURL(), "file://K:\\folder\\photo.v1.jpg");
    EXPECT_TRUE(find.MatchesMask(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(find.FindNextFile());
}

TEST_F(CFileFindTest, RootsAndPaths) {
    const struct {
        std::string pattern;
        std::string root;
        std::string withSeparator;
        std::string firstPath;
    } cases[] = {
        {"K:\\folder\\*.jpg", "K:\\folder", "K:\\folder\\", "K:\\folder\\photo.v1.jpg"},
        {"K:/folder/../folder/photo*", "K:\\folder", "K:\\folder\\", "K:\\folder\\photo.v1.jpg"},
        {"K:\\*", "K:", "K:\\", "K:\\folder"},
        {drive + "/folder/*.jpg", drive + "/folder", drive + "/folder/",
         drive + "/folder/photo.v1.jpg"},
    };
    for (const auto& c : cases) {
        CFileFind find;
        ASSERT_TRUE(find.FindFile(c.pattern.c_str())) << c.pattern;
        // One FindNextFile makes the first match current for GetFilePath.
        find.FindNextFile();
        EXPECT_EQ(find.GetRoot(), c.root) << c.pattern;
        EXPECT_EQ(find.GetRootWithSeparator(), c.withSeparator) << c.pattern;
        EXPECT_EQ(find.GetFilePath(), c.firstPath) << c.pattern;
    }
}

TEST_F(CFileFindTest, ExistenceTestAndErrors) {
    const struct {
        std::string name;
        BOOL found;
        DWORD error;
    } cases[] = {
        {"K:\\folder\\photo.v1.jpg", TRUE, 0},
        {"K:\\folder", TRUE, 0},
        {"K:\\folder\\*.png", FALSE, ERROR_FILE_NOT_FOUND},
        {"K:\\folder\\missing.jpg", FALSE, ERROR_FILE_NOT_FOUND},
        {"K:\\folder\\", FALSE, ERROR_FILE_NOT_FOUND},
        {"K:\\nofolder\\a.jpg", FALSE, ERROR_PATH_NOT_FOUND},
        {"W:\\folder\\*.*", FALSE, ERROR_PATH_NOT_FOUND},
        // 260 units: refused before any look-up (the letter is not even defined).
        {"W:\\" + std::string(257, 'n'), FALSE, ERROR_BAD_ARGUMENTS},
    };
    for (const auto& c : cases) {
        CFileFind find;
        // Clearing the error first means a stale code cannot match by chance.
        SetLastError(0);
        EXPECT_EQ(find.FindFile(c.name.c_str()), c.found) << c.name;
        if (!c.found) {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
            // After a failed open nothing is searchable and nothing is current.
            EXPECT_FALSE(find.FindNextFile());
            EXPECT_EQ(find.GetFileName(), "");
        }
    }
}

TEST_F(CFileFindTest, TimesAreUtcSecondsWhateverTheLocalZone) {
    // 30 March 2008 01:30 UTC: the night Central Europe changed to summer
    // time, where a round trip through local time shifts by an hour.
    constexpr std::time_t kChange = 1206840600;
    SetMtime(drive + "/folder/photo.v1.jpg", kChange);
    // A fixed UTC offset, the Central European rule and US Eastern all have to give the same
    // seconds.
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT"}) {
        setenv("TZ", tz, 1);
        tzset();
        CFileFind find;
        ASSERT_TRUE(find.FindFile("K:\\folder\\photo.v1.jpg"));
        find.FindNextFile();
        CTime t;
        ASSERT_TRUE(find.GetLastWriteTime(t));
        EXPECT_EQ(t.GetTime(), kChange) << tz;
        FILETIME ft;
        ASSERT_TRUE(find.GetLastWriteTime(&ft));
        EXPECT_EQ(FileTimeToUnixSeconds(ft), kChange);
        // A null out pointer gives FALSE even when an entry is current.
        EXPECT_FALSE(find.GetLastWriteTime(static_cast<FILETIME*>(nullptr)));
        ASSERT_TRUE(find.GetLastAccessTime(t));
        EXPECT_EQ(t.GetTime(), kChange);
        EXPECT_TRUE(find.GetCreationTime(t)); // 0 where no creation time is kept
    }
}

TEST_F(CFileFindTest, NullNameSearchesTheCurrentFolder) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((drive + "/folder").c_str()), 0);
    CFileFind find;
    const BOOL found = find.FindFile();
    // The root is read and the old folder restored before any ASSERT, so a failure cannot leave
    // the process in the temporary folder.
    const std::string root = find.GetRoot();
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(found);
    // The current folder is a native path, so the root comes back in native form with "/".
    EXPECT_EQ(root, drive + "/folder");
}

TEST_F(CFileFindTest, NewSearchReplacesTheOldOne) {
    CFileFind find;
    ASSERT_TRUE(find.FindFile("K:\\folder\\*.*"));
    find.FindNextFile();
    ASSERT_TRUE(find.FindFile("K:\\*"));
    // The new search dropped the old current entry.
    EXPECT_EQ(find.GetFileName(), "");
    // "K:\*" matches only "folder", so the first FindNextFile returns FALSE yet makes it current.
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFileName(), "folder");
    EXPECT_TRUE(find.IsDirectory());
    find.Close();
    EXPECT_EQ(find.GetFileName(), "");
    EXPECT_FALSE(find.FindNextFile());
}

// Existence tests take "*" and "?" as the characters they are: a phone
// folder "Pic*" exists only when that very name does, never because
// "Pictures" matches it, and "photo?v1.jpg" never finds "photo.v1.jpg".
TEST_F(CFileFindTest, ExactSearchTakesWildcardCharactersLiterally) {
    root.MakeDir("k/folder/Pictures");
    CFileFind find;
    // As a pattern, "Pic*" matches "Pictures".
    EXPECT_TRUE(find.FindFile("K:\\folder\\Pic*"));
    EXPECT_FALSE(find.FindExact("K:\\folder\\Pic*"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(find.FindExact("K:\\folder\\photo?v1.jpg"));
    // The exact search is case-sensitive here, so a name in other case is not found.
    EXPECT_FALSE(find.FindExact("K:\\folder\\PHOTO.V1.JPG"));

    root.MakeDir("k/folder/Pic*");
    std::ofstream(drive + "/folder/a?b") << "x";
    ASSERT_TRUE(find.FindExact("K:\\folder\\Pic*"));
    // An exact search holds one entry, so FindNextFile returns FALSE while making it current.
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFileName(), "Pic*");
    EXPECT_TRUE(find.IsDirectory());
    EXPECT_EQ(find.GetFilePath(), "K:\\folder\\Pic*");
    // A native path keeps "?" literal too.
    ASSERT_TRUE(find.FindExact((drive + "/folder/a?b").c_str()));
    find.FindNextFile();
    EXPECT_EQ(find.GetLength(), 1u);
    EXPECT_FALSE(find.FindExact(nullptr));
}

} // namespace
} // namespace kestrune
