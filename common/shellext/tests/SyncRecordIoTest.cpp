// Reading and writing sync records by local path, as the extensions do.
#include "common/shellext/SyncRecordIo.h"

#include "common/shellext/testing/ShellTestDrive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::shellext;
using namespace kestrune::shellext::testing;

// Only an item whose kind matches isFolder and whose record is not all zeros counts. The "..",
// undefined-letter and missing-item paths are all refused.
TEST(SyncRecordIo, OnlyANonZeroRecordOfTheRightKindOfItemCounts) {
    ShellTestDrive drive;
    drive.File("P\\a.jpg");
    drive.File("P\\plain.txt");
    drive.File("P\\zero.txt");
    drive.Folder("P\\F");
    drive.SetRecord("P\\a.jpg", MakeRecord(SyncRecordKind::MobileFile, 0, SyncTarget::LocalPC));
    // An all-zero record is stored as an empty value, which must read as no record.
    drive.SetRecord("P\\zero.txt", SyncRecord{});
    drive.SetRecord("P\\F", MakeRecord(SyncRecordKind::MobileFolder));

    struct Case {
        std::string path;
        bool isFolder;
        bool has;
    } cases[] = {
        {drive.Local("P\\a.jpg"), false, true},
        {drive.Local("P\\a.jpg"), true, false}, // a file opened as a folder
        {drive.Local("P\\F"), true, true},
        {drive.Local("P\\F"), false, false}, // a folder opened as a file
        {drive.Local("P\\plain.txt"), false, false},
        {drive.Local("P\\zero.txt"), false, false},
        {drive.Local("P\\missing"), false, false},
        {"Q:\\P\\a.jpg", false, false}, // a letter that is not defined
        {drive.Local("P\\..\\P\\a.jpg"), false, false},
    };
    for (const Case& c : cases) {
        // r starts non-empty (Kind MobileDrive), so a refused load is shown to clear it rather
        // than leave old contents.
        SyncRecord r;
        r.Kind = SyncRecordKind::MobileDrive;
        EXPECT_EQ(LoadSyncRecord(c.path, r, c.isFolder), c.has) << c.path << " " << c.isFolder;
        if (!c.has) {
            EXPECT_TRUE(r.IsEmpty()) << c.path;
        }
    }
    SyncRecord r;
    ASSERT_TRUE(LoadSyncRecord(drive.Local("P\\a.jpg"), r, false));
    EXPECT_EQ(r.Kind, SyncRecordKind::MobileFile);
    EXPECT_EQ(r.SyncTarget, SyncTarget::LocalPC);
}

// A store rewrites every field, not just the changed ones, and does not touch the file's
// modification time.
TEST(SyncRecordIo, StoreWritesTheWholeRecordAndLeavesTheTimesAlone) {
    ShellTestDrive drive;
    const std::string file = drive.File("P\\a.jpg");
    SyncRecord r = MakeRecord(SyncRecordKind::MobileFile);
    r.RemoteSize = 77;
    r.LocalChanged = 1;
    // A drive name on a file record checks that fields beyond those changed round-trip too.
    r.SetDriveName("not used by files");
    drive.SetRecord("P\\a.jpg", r);
    // Sets access time 1000 and modification time 2000 so that any touch by the store would show.
    struct timespec times[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, drive.Posix("P\\a.jpg").c_str(), times, 0), 0);

    SyncRecord loaded;
    ASSERT_TRUE(LoadSyncRecord(file, loaded, false));
    loaded.SyncOff = 1;
    loaded.SyncTarget = SyncTarget::Mobile;
    ASSERT_TRUE(StoreSyncRecord(file, loaded, false));
    // The isFolder mismatch is refused just as it is on load.
    EXPECT_FALSE(StoreSyncRecord(file, loaded, true)) << "a file is no folder";

    const auto stored = drive.Record("P\\a.jpg");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->SyncOff, 1u);
    EXPECT_EQ(stored->SyncTarget, SyncTarget::Mobile);
    EXPECT_EQ(stored->RemoteSize, 77u);
    EXPECT_EQ(stored->LocalChanged, 1u);
    EXPECT_EQ(stored->GetDriveName(), "not used by files");
    struct stat st {};
    ASSERT_EQ(stat(drive.Posix("P\\a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 2000);
}
