#include <gtest/gtest.h>

#include "kestrune/core/engine/testing/EngineFixture.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

namespace kestrune::testing {
namespace {

using Lines = std::vector<std::string>;

class RootFoldersTest : public EngineFixture {};

// Two phones with the same name: the second gets "P(1)" and is entered,
// registered and served under it, never under the first phone's folder.
TEST_F(RootFoldersTest, SameNamedPhonesGetFoldersOfTheirOwn) {
    FakePhone& a = AddPhone("P");
    FakePhone& b = AddPhone("P");
    EXPECT_TRUE(LocalExists("P"));
    EXPECT_TRUE(LocalExists("P(1)"));
    EXPECT_EQ(*a.fs.GetName(), "P");
    EXPECT_EQ(*b.fs.GetName(), "P(1)");
    EXPECT_EQ(TakeControlCodes(), (Lines{"ADD \\P", "ADD \\P(1)"}));

    std::string path = "\\P(1)\\C:\\a.txt";
    EXPECT_EQ(FindFileSystemMap(*driver_, path), &b.map);
    EXPECT_EQ(path, "\\C:\\a.txt");
    path = "\\P\\C:\\a.txt";
    EXPECT_EQ(FindFileSystemMap(*driver_, path), &a.map);

    CFileObject* file = b.map.GetObject("\\C:\\a.txt", {.create = true});
    EXPECT_EQ(file->GetDrivePath(), "\\P(1)\\C:\\a.txt");
    EXPECT_EQ(file->GetLocalPath(), "X:\\P(1)\\C:\\a.txt");
}

// After a restart the phones come back offline, each under the folder it
// kept, without new folders and without registering.
TEST_F(RootFoldersTest, RestartFindsTheNumberedFolderAgain) {
    AddPhone("P");
    AddPhone("P");
    phones_.clear();
    Restart();

    FakePhone& b = AddPhone("P(1)", false);
    FakePhone& a = AddPhone("P", false);
    EXPECT_EQ(AddFileSystem(*driver_, &b.fs, nullptr, FALSE, FALSE), TRUE);
    EXPECT_EQ(AddFileSystem(*driver_, &a.fs, nullptr, FALSE, FALSE), TRUE);
    EXPECT_FALSE(LocalExists("P(2)"));
    EXPECT_TRUE(TakeControlCodes().empty());
    std::string path = "\\P(1)";
    EXPECT_EQ(FindFileSystemMap(*driver_, path), &b.map);
    EXPECT_EQ(path, "\\");
    path = "\\P";
    EXPECT_EQ(FindFileSystemMap(*driver_, path), &a.map);
}

TEST_F(RootFoldersTest, NumberedFolderTakesTheFirstFreeNumber) {
    root_.MakeDir("drive/P");
    root_.MakeDir("drive/P(1)");
    FakePhone& p = AddPhone("P");
    EXPECT_TRUE(LocalExists("P(2)"));
    EXPECT_EQ(*p.fs.GetName(), "P(2)");
}

TEST_F(RootFoldersTest, AllNumbersTakenLeavesTheTableUnchanged) {
    root_.MakeDir("drive/P");
    for (int i = 1; i <= 1000; ++i) {
        root_.MakeDir("drive/P(" + std::to_string(i) + ")");
    }
    FakePhone& p = AddPhone("P", false);
    EXPECT_EQ(AddFileSystem(*driver_, &p.fs, nullptr, TRUE, TRUE), FALSE);
    EXPECT_EQ(RootFolderCount(), 0u);
    EXPECT_TRUE(TakeControlCodes().empty());
}

TEST_F(RootFoldersTest, NewFolderGetsItsRecordAndAFailureChangesNothing) {
    FakePhone& p = AddPhone("P", false);
    SyncRecord record;
    record.Kind = SyncRecordKind::RootFolder;
    record.SetPhoneSerial("0123456789");
    ASSERT_EQ(AddFileSystem(*driver_, &p.fs, &record, TRUE, TRUE), TRUE);
    SyncRecord stored;
    if (ReadSyncRecord("X:\\P", &stored, TRUE)) { // where the folder holds extended attributes
        EXPECT_EQ(stored.Kind, SyncRecordKind::RootFolder);
        EXPECT_EQ(stored.GetPhoneSerial(), "0123456789");
    }

    // A root folder that cannot be made: the table stays as it was.
    root_.MakeDir("drive/Q");
    ::chmod(drive_.c_str(), 0500);
    FakePhone& q = AddPhone("Q", false);
    const BOOL added = AddFileSystem(*driver_, &q.fs, &record, TRUE, TRUE);
    ::chmod(drive_.c_str(), 0700);
    if (::geteuid() != 0) { // root writes anyway
        EXPECT_EQ(added, FALSE);
        EXPECT_EQ(RootFolderCount(), 1u);
    }
}

// Phone names become folder names: nothing a phone calls itself can place
// its folder outside the drive or on top of the drive root.
TEST_F(RootFoldersTest, UncleanPhoneNamesAreCleanedOrReplaced) {
    struct Case {
        const char* name;
        const char* folder;
    };
    const Case cases[] = {
        {"..", "Phone"}, {"../../etc", "....etc"}, {" :: ", "Phone(1)"}, {"My\\Phone?", "MyPhone"}};
    for (const Case& c : cases) {
        FakePhone& p = AddPhone(c.name);
        EXPECT_EQ(*p.fs.GetName(), c.folder) << c.name;
        EXPECT_TRUE(LocalExists(c.folder)) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/etc"));
}

TEST_F(RootFoldersTest, FindFileSystemMapCutsTheRootFolderOff) {
    FakePhone& p = AddPhone("My Phone");
    struct Case {
        const char* in;
        bool found;
        const char* out;
    };
    const Case cases[] = {{"\\My Phone", true, "\\"},
                          {"\\My Phone\\", true, "\\"},
                          {"\\My Phone\\C:", true, "\\C:"},
                          {"\\My Phone\\C:\\a.txt", true, "\\C:\\a.txt"},
                          {"\\my phone\\C:", false, "\\my phone\\C:"},
                          {"\\Other\\x", false, "\\Other\\x"},
                          {"\\", false, "\\"},
                          {"\\\\My Phone", false, "\\\\My Phone"},
                          {"", false, ""}};
    for (const Case& c : cases) {
        std::string path = c.in;
        EXPECT_EQ(FindFileSystemMap(*driver_, path), c.found ? &p.map : nullptr) << c.in;
        EXPECT_EQ(path, c.out) << c.in;
    }
}

TEST_F(RootFoldersTest, RemovingAPhoneRestartsTheDriverAndRegistersTheOthersOnline) {
    AddPhone("A");
    FakePhone& b = AddPhone("B");
    FakePhone& c = AddPhone("C");
    FakePhone stranger("S", driver_.get());
    c.fs.SetOffline(TRUE);
    TakeControlCodes();

    RemoveFileSystem(*driver_, &stranger.fs);
    EXPECT_TRUE(TakeControlCodes().empty());

    RemoveFileSystem(*driver_, &b.fs);
    EXPECT_EQ(TakeControlCodes(), (Lines{"STOP", "START", "ADD \\A"}));
    std::string path = "\\B\\C:";
    EXPECT_EQ(FindFileSystemMap(*driver_, path), nullptr);
    EXPECT_EQ(b.map.GetFileSystem(), &b.fs); // the tree stays with its phone
}

TEST_F(RootFoldersTest, ConnectedPhoneAndFileManager) {
    FakePhone& a = AddPhone("A");
    FakePhone& b = AddPhone("B");
    a.fs.SetOffline(TRUE);
    EXPECT_EQ(GetConnectedFileSystem(*driver_), &b.fs);

    OpenDrive(driver_.get());
    ExploreFileSystem(*driver_, &a.fs);
    b.fs.SetOffline(TRUE);
    EXPECT_EQ(GetConnectedFileSystem(*driver_), nullptr);
    OpenDrive(driver_.get());
    EXPECT_EQ(TakeOpened(), (Lines{"open X:\\B", "explore X:\\A", "open X:\\"}));
}

// Without a running service the drive letter of the settings is opened.
TEST_F(RootFoldersTest, OpenDriveWithoutTheServiceUsesTheDriveSetting) {
    OpenDrive(nullptr);
    EXPECT_TRUE(TakeOpened().empty());
    ASSERT_EQ(CSystemProperties::Instance().SetDrive("K"), S_OK);
    OpenDrive(nullptr);
    EXPECT_EQ(TakeOpened(), (Lines{"open K:\\"}));
}

} // namespace
} // namespace kestrune::testing
