#include <gtest/gtest.h>

#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/engine/testing/EngineFixture.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/win/Utf.h"

namespace kestrune::testing {
namespace {

using Lines = std::vector<std::string>;

class RootFoldersTest : public EngineFixture {};

// What the tray would show, and the log's lines.
class StatusRecorder : public IConnectionDisplay, public ILogReceiver {
public:
    const char* GetClassName() const override { return "StatusRecorder"; }
    void SetConnected() override {}
    void SetDisconnected() override {}
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    BOOL IsBusy() override { return FALSE; }
    void SetBusy(BOOL) override {}
    void ShowBalloon(const std::string&, DWORD, DWORD) override {}
    void* GetWindow() override { return nullptr; }
    void RequestRestart() override {}
    void Receive(const char* text) override { log += text; }

    std::vector<std::string> status;
    std::string log;
};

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

// A phone name longer than a folder name or the driver's root buffer can
// hold is cut to fit, never inside a character, and the phone is served
// under it; a second phone of that name gets a numbered folder that fits too.
TEST_F(RootFoldersTest, OverlongPhoneNamesAreCutToFitAndServed) {
    const std::string e = "\xC3\xA9"; // é: two bytes, one UTF-16 unit
    std::string accented;
    for (int i = 0; i < 200; ++i) {
        accented += e;
    }
    struct Case {
        std::string name;
        std::string first;  // the folder of the first phone of that name
        std::string second; // and of the second
    };
    const Case cases[] = {
        {std::string(300, 'L'), std::string(255, 'L'), std::string(252, 'L') + "(1)"},
        {accented, accented.substr(0, 254), accented.substr(0, 252) + "(1)"},
        // Blanks the cut leaves at the end go.
        {std::string(250, 'M') + "   " + std::string(10, 'm'), std::string(250, 'M') + "   mm",
         std::string(250, 'M') + "(1)"},
    };
    for (const Case& c : cases) {
        FakePhone& a = AddPhone(c.name);
        FakePhone& b = AddPhone(c.name);
        EXPECT_EQ(*a.fs.GetName(), c.first);
        EXPECT_EQ(*b.fs.GetName(), c.second);
        for (FakePhone* p : {&a, &b}) {
            const std::string& name = *p->fs.GetName();
            EXPECT_TRUE(LocalExists(name));
            EXPECT_TRUE(IsValidUtf8(name));
            EXPECT_LE(Utf16Length(name) + 2, 260u);
            std::string path = "\\" + name + "\\C:";
            EXPECT_EQ(FindFileSystemMap(*driver_, path), &p->map);
        }
        EXPECT_EQ(TakeControlCodes(), (Lines{"ADD \\" + c.first, "ADD \\" + c.second}));
    }
}

// A root folder the driver refuses: the phone is not entered, its new folder
// is gone again, and the refusal is logged and shown in the tray's status.
TEST_F(RootFoldersTest, RefusedRootFolderIsReportedNotSilentlyDropped) {
    StatusRecorder seen;
    display_ = &seen;
    Restart();
    CApplicationLog::Instance().Enable(TRUE);
    CApplicationLog::Instance().SetReceiver(&seen);
    device_->SetControlResult(FALSE);
    FakePhone& p = AddPhone("Refused", false);
    SyncRecord record;
    record.Kind = SyncRecordKind::RootFolder;
    EXPECT_EQ(AddFileSystem(*driver_, &p.fs, &record, TRUE, TRUE), FALSE);
    CApplicationLog::Instance().SetReceiver(nullptr);
    EXPECT_EQ(RootFolderCount(), 0u);
    EXPECT_FALSE(LocalExists("Refused"));
    EXPECT_NE(
        seen.log.find("ERROR: Phone Refused is not served: the drive refused its folder name"),
        std::string::npos)
        << seen.log;
    ASSERT_FALSE(seen.status.empty());
    EXPECT_EQ(seen.status.back(), " - Refused not served: the drive refused its folder name");

    // Restored from the drive without registering, it is entered (offline)
    // and the driver is asked nothing.
    device_->SetControlResult(TRUE);
    root_.MakeDir("drive/Kept");
    FakePhone& kept = AddPhone("Kept", false);
    device_->SetControlResult(FALSE);
    EXPECT_EQ(AddFileSystem(*driver_, &kept.fs, nullptr, FALSE, FALSE), TRUE);
    EXPECT_EQ(RootFolderCount(), 1u);
    phones_.clear();
    display_ = nullptr;
    Restart();
}

// RenameRoot renames a phone's root folder: on the drive, in the table and
// in every path its tree builds; the driver learns the new name at once.
TEST_F(RootFoldersTest, RenameRootRenamesThePhonesRootFolder) {
    FakePhone& p = AddPhone("Old");
    FakePhone& other = AddPhone("Other");
    FakePhone& away = AddPhone("Away");
    away.fs.SetOffline(TRUE);
    root_.MakeDir("drive/Old/C:");
    CFileObject* file = p.map.GetObject("\\C:\\a.txt", {.create = true});
    TakeControlCodes();

    ASSERT_EQ(p.map.RenameRoot("New"), TRUE);
    EXPECT_FALSE(LocalExists("Old"));
    EXPECT_TRUE(LocalExists("New/C:"));
    EXPECT_EQ(*p.fs.GetName(), "New");
    EXPECT_EQ(file->GetDrivePath(), "\\New\\C:\\a.txt");
    EXPECT_EQ(file->GetLocalPath(), "X:\\New\\C:\\a.txt");
    std::string path = "\\New\\C:\\a.txt";
    EXPECT_EQ(FindFileSystemMap(*driver_, path), &p.map);
    path = "\\Old\\C:";
    EXPECT_EQ(FindFileSystemMap(*driver_, path), nullptr);
    EXPECT_EQ(TakeControlCodes(), (Lines{"STOP", "START", "ADD \\New", "ADD \\Other"}));

    // A name that is taken, empty after cleaning, or the same: nothing moves.
    EXPECT_EQ(p.map.RenameRoot("Other"), FALSE);
    root_.MakeDir("drive/Loose");
    EXPECT_EQ(p.map.RenameRoot("Loose"), FALSE);
    EXPECT_EQ(p.map.RenameRoot(" :?: "), FALSE);
    EXPECT_EQ(p.map.RenameRoot("New"), TRUE);
    EXPECT_EQ(*p.fs.GetName(), "New");
    EXPECT_EQ(*other.fs.GetName(), "Other");
    EXPECT_TRUE(TakeControlCodes().empty());

    // An offline phone is renamed without troubling the driver.
    ASSERT_EQ(away.map.RenameRoot("Gone"), TRUE);
    EXPECT_TRUE(LocalExists("Gone"));
    EXPECT_TRUE(TakeControlCodes().empty());

    // A tree the engine does not hold, or one without an engine.
    FakePhone stranger("Stranger", driver_.get());
    EXPECT_EQ(stranger.map.RenameRoot("X"), FALSE);
    CFileSystemMap loose("{loose}", nullptr);
    EXPECT_EQ(loose.RenameRoot("X"), FALSE);
}

} // namespace
} // namespace kestrune::testing
