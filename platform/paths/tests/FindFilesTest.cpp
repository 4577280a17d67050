/*
 * Tests wildcard matching, name comparison and the search functions on a drive K: defined on a
 * folder below the test's root. The fixture gives K:\data three files and an empty sub-folder.
 * Names runs a whole search and collects every name it yields. The tests check the order of
 * results, literal and pattern lookups, error codes, the entry data, and that visiting a folder
 * agrees with a search.
 */
#include "platform/paths/FindFiles.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/win/Win32Error.h"

namespace kestrune::paths {
namespace {

// The cases show that "*.*" also matches a name without a dot, that a trailing "." matches only
// names without an extension, that letter case folds beyond ASCII, and that "?" takes one whole
// character.
TEST(MatchesWildcard, WindowsRules) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},
        {"*.*", "a.b.c", true},
        {"*", ".hidden", true},
        {"*.txt", "One.TXT", true},
        {"*.TXT", "one.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*c", "abbbc", true},
        {"a*c", "abbbd", false},
        {"*a*a*", "banana", true},
        {"report.*", "report", true},
        {"report.*", "report.doc", true},
        {"report.*", "reports", false},
        {"*.", "noext", true},
        {"*.", "has.ext", false},
        {"\xC3\x84*", "\xC3\xA4pfel", true},             // Ä* matches äpfel
        {"\xD0\x96*", "\xD0\xB6\xD1\x83\xD0\xBA", true}, // Cyrillic Ж* matches жук
        {"?", "\xF0\x9F\x98\x80", true},                 // one character, two UTF-16 units
        {"Thumbs.db", "THUMBS.DB", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

class FindFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Targets given without DDD_RAW_TARGET_PATH are plain folders, so K: maps straight to
        // root/k.
        drive = root.MakeDir("k");
        ASSERT_TRUE(DefineDosDevice(0, "K:", drive));
        root.MakeDir("k/data/sub");
        Touch("k/data/One.TXT", "12345");
        Touch("k/data/two.txt", "");
        Touch("k/data/noext", "x");
    }
    // Paths are relative to the root, not to the drive, so "k/data/..." lands in K:\data.
    void Touch(const std::string& rel, const std::string& content) {
        std::ofstream(root.path() + "/" + rel) << content;
    }
    // Every name a search yields, in order; empty when it fails.
    std::vector<std::string> Names(const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATA d;
        FindSearch* s = FindFirstFile(pattern, &d);
        if (!s)
            return names;
        do
            names.push_back(d.cFileName);
        while (FindNextFile(s, &d));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(s);
        return names;
    }
    testing::TempRoot root;
    std::string drive;
};

TEST_F(FindFilesTest, DotsComeFirstExceptAtTheDriveRoot) {
    const auto all = Names("K:\\data\\*.*");
    // The four entries after the dots come in no fixed order, so they are compared as a set.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0], ".");
    EXPECT_EQ(all[1], "..");
    EXPECT_EQ(std::set<std::string>(all.begin() + 2, all.end()),
              (std::set<std::string>{"One.TXT", "two.txt", "noext", "sub"}));
    // At a drive root no "." or ".." is given, so only "data" comes back.
    EXPECT_EQ(Names("K:\\*"), std::vector<std::string>{"data"});
    EXPECT_EQ(Names("K:\\data\\sub\\*").size(), 2u);
}

TEST_F(FindFilesTest, PatternsAndLiteralNames) {
    const auto txt = Names("K:\\data\\*.txt");
    EXPECT_EQ(std::set<std::string>(txt.begin(), txt.end()),
              (std::set<std::string>{"One.TXT", "two.txt"}));
    // A name without wildcards yields just that entry, and a folder's name yields the folder
    // itself. Forward slashes, a Unix path below the drive and ".." inside the path are all
    // accepted.
    EXPECT_EQ(Names("K:/data/two.txt"), std::vector<std::string>{"two.txt"});
    EXPECT_EQ(Names("K:\\data\\sub"), std::vector<std::string>{"sub"});
    EXPECT_EQ(Names(drive + "/data/noext"), std::vector<std::string>{"noext"});
    EXPECT_EQ(Names("K:\\data\\..\\data\\noext"), std::vector<std::string>{"noext"});
}

// The existence test of a path takes "*" and "?" as characters; the names
// of a folder come without details; letter case is folded as the patterns
// fold it.
TEST_F(FindFilesTest, ExactNamesFolderNamesAndLetterCase) {
    Touch("k/data/st*r", "s");
    WIN32_FIND_DATA d;
    // FindExactFile takes "*" as an ordinary character and finds the file named "st*r". That
    // single entry ends the search at once.
    FindSearch* s = FindExactFile("K:\\data\\st*r", &d);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(d.cFileName, "st*r");
    EXPECT_FALSE(FindNextFile(s, &d));
    FindClose(s);
    EXPECT_EQ(FindExactFile("K:\\data\\*.txt", &d), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // FindExactFile matches letter case exactly, so "one.txt" does not find "One.TXT".
    EXPECT_EQ(FindExactFile("K:\\data\\one.txt", &d), nullptr); // exact letter case

    std::vector<std::string> names;
    ASSERT_TRUE(ReadFolderNames("K:\\data", &names));
    // ReadFolderNames gives no "." or "..".
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"One.TXT", "two.txt", "noext", "sub", "st*r"}));
    EXPECT_FALSE(ReadFolderNames("K:\\missing", &names));

    EXPECT_TRUE(SameNameIgnoringCase("CaseTest.txt", "casetest.TXT"));
    EXPECT_TRUE(SameNameIgnoringCase("\xC3\x84pfel", "\xC3\xA4PFEL"));
    EXPECT_FALSE(SameNameIgnoringCase("a.txt", "a.txt~"));
}

TEST_F(FindFilesTest, Errors) {
    const struct {
        // A literal name is matched in exact case, so "TWO.TXT" is not found. An empty last part,
        // including a bare drive root, gives ERROR_FILE_NOT_FOUND. A missing folder, a file used
        // as a folder and an undefined letter give ERROR_PATH_NOT_FOUND. A UNC path and the path
        // with a raw byte give ERROR_INVALID_NAME.
        std::string pattern;
        DWORD error;
    } cases[] = {
        {"K:\\data\\*.zip", ERROR_FILE_NOT_FOUND},
        {"K:\\data\\TWO.TXT", ERROR_FILE_NOT_FOUND}, // a literal name is exact
        {"K:\\data\\", ERROR_FILE_NOT_FOUND},
        {"K:\\", ERROR_FILE_NOT_FOUND},
        {"K:\\missing\\*.*", ERROR_PATH_NOT_FOUND},
        {"K:\\missing\\a.txt", ERROR_PATH_NOT_FOUND},
        {"K:\\data\\two.txt\\*", ERROR_PATH_NOT_FOUND},
        {"Z:\\*", ERROR_PATH_NOT_FOUND},
        {"\\\\server\\share\\*", ERROR_INVALID_NAME},
        {"K:\\data\\\xFF\\*", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATA d;
        // The error is cleared before each case, so a code left over from an earlier case cannot
        // pass the check.
        SetLastError(0);
        EXPECT_EQ(FindFirstFile(c.pattern, &d), nullptr) << c.pattern;
        EXPECT_EQ(GetLastError(), c.error) << c.pattern;
    }
}

TEST_F(FindFilesTest, UnreadableFolderIsAccessDenied) {
    // Root ignores mode 0 on a folder, so the test means nothing when run as root.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    const std::string locked = root.MakeDir("k/locked");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    WIN32_FIND_DATA d;
    EXPECT_EQ(FindFirstFile("K:\\locked\\*.*", &d), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Permissions are given back, so TempRoot can remove the folder.
    chmod(locked.c_str(), 0700);
}

TEST_F(FindFilesTest, EntryDataIsUtcWithSizeAndAttributes) {
    const std::string big = drive + "/data/big.bin";
    {
        // Mode 0444 makes the file read-only for the attribute check, and ftruncate makes it
        // sparse, so no 5 GiB are written.
        const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0444);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 5LL << 30), 0); // sparse, 5 GiB
        close(fd);
    }
    // The access time has whole seconds; the write time adds 123456789 ns.
    const timespec times[2] = {{1204708025, 0}, {1204708025, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, big.c_str(), times, 0), 0);

    WIN32_FIND_DATA d;
    FindSearch* s = FindFirstFile("K:\\data\\big.bin", &d);
    ASSERT_NE(s, nullptr);
    FindClose(s);
    // 5 GiB is 5 × 2^30 = 2^32 + 2^30, so the high word is 1 and the low word is 2^30.
    EXPECT_EQ(d.nFileSizeHigh, 1u);
    EXPECT_EQ(d.nFileSizeLow, 1u << 30);
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    // FILETIME counts 100 ns ticks, so 123456789 ns becomes 1234567 ticks and the last 89 ns are
    // dropped.
    EXPECT_EQ(FileTimeToTicks(d.ftLastWriteTime),
              FileTimeToTicks(UnixSecondsToFileTime(1204708025)) + 1234567);
    EXPECT_EQ(FileTimeToUnixSeconds(d.ftLastAccessTime), 1204708025);

    s = FindFirstFile("K:\\data\\sub", &d);
    ASSERT_NE(s, nullptr);
    FindClose(s);
    // A folder has only the directory attribute and a size of 0.
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(d.nFileSizeLow, 0u);
}

TEST_F(FindFilesTest, VisitingAFolderGivesWhatASearchGives) {
    std::map<std::string, WIN32_FIND_DATA> searched;
    WIN32_FIND_DATA d;
    FindSearch* s = FindFirstFile("K:\\data\\*.*", &d);
    ASSERT_NE(s, nullptr);
    do
        if (d.cFileName != "." && d.cFileName != "..")
            searched[d.cFileName] = d;
    while (FindNextFile(s, &d));
    FindClose(s);

    std::map<std::string, WIN32_FIND_DATA> visited;
    // VisitFolderEntries takes a Unix path and passes the open folder's descriptor with each
    // entry. Each name must stat relative to that descriptor and must come only once.
    ASSERT_TRUE(VisitFolderEntries(drive + "/data", [&](int folderFd, const WIN32_FIND_DATA& e) {
        // The folder is open for reads by the entry's name.
        struct stat st {};
        EXPECT_EQ(fstatat(folderFd, e.cFileName.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0)
            << e.cFileName;
        EXPECT_TRUE(visited.emplace(e.cFileName, e).second) << e.cFileName;
    }));
    // Dots are left out of the search results, so both maps must hold the same entries with equal
    // attributes, sizes and write times.
    ASSERT_EQ(visited.size(), searched.size());
    for (const auto& [name, e] : searched) {
        ASSERT_EQ(visited.count(name), 1u) << name;
        const WIN32_FIND_DATA& v = visited[name];
        EXPECT_EQ(v.dwFileAttributes, e.dwFileAttributes) << name;
        EXPECT_EQ(v.nFileSizeLow, e.nFileSizeLow) << name;
        EXPECT_EQ(FileTimeToTicks(v.ftLastWriteTime), FileTimeToTicks(e.ftLastWriteTime)) << name;
    }
    EXPECT_EQ(visited.count("sub"), 1u);

    bool called = false;
    // A missing folder fails before the callback is ever called.
    EXPECT_FALSE(VisitFolderEntries(drive + "/missing",
                                    [&](int, const WIN32_FIND_DATA&) { called = true; }));
    EXPECT_FALSE(called);
}

TEST_F(FindFilesTest, NullHandlesAreRefused) {
    WIN32_FIND_DATA d;
    EXPECT_FALSE(FindNextFile(nullptr, &d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(nullptr));
    // A null output pointer makes FindFirstFile fail.
    EXPECT_EQ(FindFirstFile("K:\\data\\*", nullptr), nullptr);
}

} // namespace
} // namespace kestrune::paths
