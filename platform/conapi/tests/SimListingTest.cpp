// Listings of the simulated phones: drives at the root, snapshots, the end
// code, path forms, refused paths, times and attributes.
#include "platform/conapi/testing/SimFixture.h"

#include "platform/win/FileTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrune::testing {
namespace {

// Uses SimTest as it is; the listings go through OpenFs and ListNames.
class SimListing : public SimTest {};

TEST_F(SimListing, RootListsTheMemoryDrivesInOrderThenEnds) {
    MakePhone("S1");
    const FSHANDLE fs = OpenFs("S1");
    FINDHANDLE find = 0;
    // The root path lists the drives rather than a folder.
    ASSERT_EQ(api_.CONAFindBegin(fs, 0, &find, "\\\\"), 0u);
    std::vector<std::pair<std::string, std::string>> drives;
    ConaFolderInfo info;
    std::uint32_t r;
    while ((r = api_.CONAFindNextFolder(find, &info)) == 0) {
        // label may be null, so an empty string stands in for a missing label in the comparison.
        drives.emplace_back(info.name, info.label ? info.label : "");
        // A drive carries the drive bit and never the folder bit, and no time.
        EXPECT_EQ(info.attributes & (CONA_ATTR_DRIVE | CONA_ATTR_FOLDER), CONA_ATTR_DRIVE);
        EXPECT_EQ(FileTimeToTicks(info.time), 0u);
        api_.CONAFreeFolderInfoStructure(&info);
    }
    EXPECT_EQ(r, ECONA_ALL_LISTED);
    // After ECONA_ALL_LISTED both folder and file steps keep returning it until CONAFindEnd.
    EXPECT_EQ(api_.CONAFindNextFolder(find, &info), ECONA_ALL_LISTED); // stays ended
    ConaFileInfo file;
    EXPECT_EQ(api_.CONAFindNextFile(find, &file), ECONA_ALL_LISTED);
    EXPECT_EQ(api_.CONAFindEnd(find), 0u);
    // An ended find handle is refused a second time.
    EXPECT_EQ(api_.CONAFindEnd(find), ECONA_INVALID_HANDLE);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(drives, (std::vector<P>{P{"C:", "Phone memory"}, P{"E:", "Memory card"}}));
    api_.CONACloseFS(fs);
}

TEST_F(SimListing, FolderListsFoldersThenFilesWithSizesAndUtcTimes) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "E") + "/Images/b.jpg", "12345");
    PutFile(DriveDir("S1", "E") + "/Images/a.jpg", "");
    mkdir((DriveDir("S1", "E") + "/Images/Sub").c_str(), 0755);
    const struct timespec t[2] = {{1700000000, 500}, {1700000000, 5000}};
    utimensat(AT_FDCWD, (DriveDir("S1", "E") + "/Images/b.jpg").c_str(), t, 0);

    const FSHANDLE fs = OpenFs("S1");
    // Folders come first with a trailing backslash, then files.
    EXPECT_EQ(ListNames(fs, "\\\\E:\\Images"),
              (std::vector<std::string>{"Sub\\", "a.jpg", "b.jpg"}));
    ConaFileInfo info;
    // Both the name and the folder path match ignoring case. The name comes back as stored, b.jpg.
    ASSERT_EQ(api_.CONAGetFileInfo(fs, "B.JPG", &info, "\\\\E:\\images"), 0u);
    EXPECT_STREQ(info.name, "b.jpg"); // the name as stored
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(FileTimeToTicks(info.time),
              static_cast<std::uint64_t>(1700000000LL * kFileTimeTicksPerSecond +
                                         kFileTimeUnixEpoch + 50));
    EXPECT_EQ(Counters().records, 1u);
    EXPECT_EQ(api_.CONAFreeFileInfoStructure(&info), 0u);
    // Freeing the info also resets its name to null.
    EXPECT_EQ(info.name, nullptr);
    // GetFileInfo does not report folders, so Sub is not found.
    EXPECT_EQ(api_.CONAGetFileInfo(fs, "Sub", &info, "\\\\E:\\Images"), ECONA_FILE_NOT_FOUND);
    api_.CONACloseFS(fs);
}

TEST_F(SimListing, AListingIsASnapshotOfTheFolderWhenItBegan) {
    MakePhone("S1");
    for (const char* n : {"a", "b", "c"})
        PutFile(DriveDir("S1", "C") + "/" + n, n);
    const FSHANDLE fs = OpenFs("S1");
    FINDHANDLE find = 0;
    ASSERT_EQ(api_.CONAFindBegin(fs, 0x80, &find, "\\\\C:"), 0u);
    std::vector<std::string> seen;
    ConaFileInfo info;
    while (api_.CONAFindNextFile(find, &info) == 0) {
        seen.push_back(info.name);
        // What a recursive delete does while it walks: remove what it saw,
        // and something new appears.
        EXPECT_EQ(api_.CONADeleteFile(fs, info.name, "\\\\C:"), 0u);
        api_.CONAFreeFileInfoStructure(&info);
        PutFile(DriveDir("S1", "C") + "/new-" + seen.back(), "x");
    }
    api_.CONAFindEnd(find);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    api_.CONACloseFS(fs);
}

TEST_F(SimListing, PathFormsAndRefusedPaths) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/Data/Notes/n.txt", "n");
    // A link is no folder of the phone, whichever way it is spelled.
    ASSERT_EQ(::symlink("Data", (DriveDir("S1", "C") + "/Link").c_str()), 0);
    const FSHANDLE fs = OpenFs("S1");
    struct Case {
        const char* path;
        std::uint32_t result;
    } cases[] = {
        {"\\\\C:\\Data\\Notes", 0},
        {"\\\\\\C:\\Data\\Notes", 0}, // three backslashes, as copies send them
        {"\\\\c:\\DATA\\notes", 0},   // names ignore case
        {"\\\\C:\\Data\\Notes\\", 0}, // one trailing backslash
        {"\\\\C:", 0},
        {"\\\\", 0},
        {"\\\\\\", 0},
        {"", ECONA_FOLDER_NAME_INVALID},
        {"\\", ECONA_FOLDER_NAME_INVALID},
        {"\\C:\\Data", ECONA_FOLDER_NAME_INVALID},
        {"\\\\\\\\C:", ECONA_FOLDER_NAME_INVALID},
        {"\\\\C:\\Data\\..\\Data", ECONA_FOLDER_NAME_INVALID},
        {"\\\\C:\\..", ECONA_FOLDER_NAME_INVALID},
        {"\\\\C:\\.", ECONA_FOLDER_NAME_INVALID},
        {"\\\\..\\C:", ECONA_FOLDER_NAME_INVALID},
        {"\\\\C:\\Data\\\\Notes", ECONA_FOLDER_NAME_INVALID},
        {"\\\\C:/Data", ECONA_FOLDER_NAME_INVALID},
        {"\\\\C:\\Da\xffta", ECONA_FOLDER_NAME_INVALID},
        {"\\\\C:\\Missing", ECONA_FOLDER_NOT_FOUND},
        {"\\\\D:", ECONA_FOLDER_NOT_FOUND},
        {"\\\\C:\\Data\\Notes\\n.txt", ECONA_FOLDER_NOT_FOUND}, // a file is no folder
        {"\\\\C:\\Link\\Notes", ECONA_FOLDER_NOT_FOUND},
        {"\\\\C:\\link\\Notes", ECONA_FOLDER_NOT_FOUND},
    };
    // Each path is tried twice. The listing should end with ECONA_ALL_LISTED when the case expects
    // 0, and with the case's code otherwise; SetCurrentFolder should return the case's code
    // exactly.
    for (const auto& c : cases) {
        std::uint32_t end = 0;
        ListNames(fs, c.path, &end);
        EXPECT_EQ(end, c.result ? c.result : ECONA_ALL_LISTED) << c.path;
        EXPECT_EQ(api_.CONASetCurrentFolder(fs, c.path), c.result) << c.path;
    }
    // A NUL inside a name is refused before it can cut the path short.
    std::uint32_t end = 0;
    // sizeof minus one keeps the embedded NUL but drops the terminator, so the string passed still
    // carries the dot part after it.
    const char withNul[] = "\\\\C:\\Data\0\\..";
    ListNames(fs, std::string(withNul, sizeof withNul - 1), &end);
    EXPECT_EQ(end, ECONA_FOLDER_NAME_INVALID);
    ConaFileInfo info;
    // Seven bytes: n.txt, a NUL and an x. The name is refused rather than read as n.txt.
    EXPECT_EQ(api_.CONAGetFileInfo(fs, std::string("n.txt\0x", 7), &info, "\\\\C:\\Data\\Notes"),
              ECONA_FILE_NAME_INVALID);
    for (const char* bad : {"..", ".", "a\\b", "a/b", ""})
        EXPECT_EQ(api_.CONAGetFileInfo(fs, bad, &info, "\\\\C:\\Data\\Notes"),
                  ECONA_FILE_NAME_INVALID)
            << bad;

    // Relative paths start at the current folder.
    ASSERT_EQ(api_.CONASetCurrentFolder(fs, "\\\\C:\\Data"), 0u);
    // With \\C:\Data current, Notes resolves to \\C:\Data\Notes. From the root, C:\Data resolves
    // the same way as \\C:\Data.
    EXPECT_EQ(ListNames(fs, "Notes"), (std::vector<std::string>{"n.txt"}));
    ASSERT_EQ(api_.CONASetCurrentFolder(fs, "\\\\"), 0u);
    EXPECT_EQ(ListNames(fs, "C:\\Data"), (std::vector<std::string>{"Notes\\"}));
    api_.CONACloseFS(fs);
}

TEST_F(SimListing, ListErrorAfterKEntries) {
    MakePhone("S1");
    mkdir((DriveDir("S1", "C") + "/f1").c_str(), 0755);
    for (const char* n : {"a", "b", "c"})
        PutFile(DriveDir("S1", "C") + "/" + n, n);
    // After 2 entries the listing stops with the rule's code, here ECONA_CONNECTION_LOST. The
    // folder f1 and then the file a come first.
    SetFaults("S1", "list-error-after 2 code=0x80200006\n");
    const FSHANDLE fs = OpenFs("S1");
    std::uint32_t end = 0;
    EXPECT_EQ(ListNames(fs, "\\\\C:", &end), (std::vector<std::string>{"f1\\", "a"}));
    EXPECT_EQ(end, ECONA_CONNECTION_LOST);
    api_.CONACloseFS(fs);
}

TEST_F(SimListing, TimeKnobsAndPassThroughAttributes) {
    conasim::DeviceConfig c;
    c.serial = "S2";
    c.friendlyName = "Old phone";
    // fatTimes drops the time to an even second and timeSkew adds 3600. So 1700000001.000000999 is
    // reported as 1700000000 + 3600 with no fraction.
    c.fatTimes = true;
    c.timeSkew = 3600;
    c.drives = {{"C:", "Phone memory", 0, "C"}};
    std::string error;
    ASSERT_TRUE(conasim::WriteDevice(c, &error)) << error;
    ASSERT_TRUE(conasim::SetAttached("S2", true));
    const std::string f = DriveDir("S2", "C") + "/odd.txt";
    PutFile(f, "x");
    const struct timespec t[2] = {{1700000001, 999}, {1700000001, 999}};
    utimensat(AT_FDCWD, f.c_str(), t, 0);
    // Not every host file system takes user attributes, so the attribute check below runs only
    // when the set succeeded.
    const bool xattrs = setxattr(f.c_str(), "user.conasim.attr", "0x4801", 6, 0) == 0;

    const FSHANDLE fs = OpenFs("S2");
    ConaFileInfo info;
    ASSERT_EQ(api_.CONAGetFileInfo(fs, "odd.txt", &info, "\\\\C:"), 0u);
    EXPECT_EQ(FileTimeToUnixSeconds(info.time), 1700000000 + 3600);
    EXPECT_EQ(FileTimeToTicks(info.time) % kFileTimeTicksPerSecond, 0u);
    if (xattrs) {
        EXPECT_EQ(info.attributes, 0x4000u); // only the bits a phone passes on
    }
    api_.CONAFreeFileInfoStructure(&info);
    api_.CONACloseFS(fs);
}

} // namespace
} // namespace kestrune::testing
