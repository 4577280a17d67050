// The overlay identifiers over a table of records on a plain folder, with the
// driver probe answered by the test.
#include "kestrunefoldericon/OverlayIdentifiers.h"

#include "common/shellext/DriverProbe.h"
#include "common/shellext/testing/HandlerObjects.h"
#include "common/shellext/testing/ShellTestDrive.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestrune;
using namespace kestrune::shell;
using namespace kestrune::foldericon;
using namespace kestrune::shellext::testing;

namespace {

// Every handler in these tests comes through its class id and is asked for the overlay interface,
// so each test exercises the same path the shell takes.
ComPtr<IShellIconOverlayIdentifier> Create(const GUID& clsid) {
    return CreateHandler<IShellIconOverlayIdentifier>(clsid, IID_IShellIconOverlayIdentifier);
}

class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe reads the fixture's driver flag when called, so a test can change the flag
        // between creating objects.
        shellext::SetDriverProbe([this] { return driver; });
    }
    // Cleared here so that no later test calls a probe that captured this destroyed fixture.
    void TearDown() override { shellext::SetDriverProbe(nullptr); }

    // "X" cross, ">" to the phone, "<" to the PC.
    std::string Marks(const std::string& path) {
        // Fresh objects for every query, so each query uses the driver flag as it stands at that
        // moment.
        ComPtr<IShellIconOverlayIdentifier> cross = Create(CLSID_FolderIcon);
        ComPtr<IShellIconOverlayIdentifier> remote = Create(CLSID_FileSyncToRemote);
        ComPtr<IShellIconOverlayIdentifier> local = Create(CLSID_FileSyncToLocal);
        // The marks come out in a fixed order, X then > then <. A record with SyncOff 1 and target
        // LocalPC on a file gives "X<".
        std::string m;
        if (cross->IsMemberOf(path.c_str(), 0) == S_OK)
            m += "X";
        if (remote->IsMemberOf(path.c_str(), 0) == S_OK)
            m += ">";
        if (local->IsMemberOf(path.c_str(), 0) == S_OK)
            m += "<";
        return m;
    }

    // True by default, so items with matching records show their marks unless a test turns the
    // driver off.
    bool driver = true;
    ShellTestDrive drive;
};

} // namespace

// Folders take only the cross, because both triangle classes are files-only. A RootFolder never
// takes it, even with SyncOff set. Items with no record, or with a default record, show nothing.
TEST_F(Overlays, MarksFollowTheRecord) {
    using K = SyncRecordKind;
    using T = SyncTarget;
    struct Case {
        const char* rel;
        bool folder;
        std::optional<SyncRecord> record;
        const char* marks;
    } cases[] = {
        {"P\\plain.jpg", false, MakeRecord(K::MobileFile), ""},
        {"P\\up.jpg", false, MakeRecord(K::MobileFile, 0, T::Mobile), ">"},
        {"P\\down.jpg", false, MakeRecord(K::MobileFile, 0, T::LocalPC), "<"},
        {"P\\offdown.jpg", false, MakeRecord(K::MobileFile, 1, T::LocalPC), "X<"},
        {"P\\ignored.txt", false, MakeRecord(K::Ignored), "X"},
        {"P\\sysoff", true, MakeRecord(K::SystemFolder, 1), "X"},
        {"P\\Phone", true, MakeRecord(K::RootFolder, 1), ""},
        {"P\\Ignored", true, MakeRecord(K::Ignored), "X"},
        {"P\\FolderDown", true, MakeRecord(K::MobileFolder, 0, T::LocalPC), ""},
        {"P\\FolderUp", true, MakeRecord(K::MobileFolder, 1, T::Mobile), "X"},
        {"P\\norecord.jpg", false, std::nullopt, ""},
        {"P\\zero.jpg", false, SyncRecord{}, ""},
    };
    // Every item and record is in place before the first query.
    for (const Case& c : cases) {
        if (c.folder)
            drive.Folder(c.rel);
        else
            drive.File(c.rel);
        if (c.record)
            drive.SetRecord(c.rel, *c.record);
    }
    for (const Case& c : cases)
        EXPECT_EQ(Marks(drive.Local(c.rel)), c.marks) << c.rel;
    // A path with no file on the drive also shows no mark.
    EXPECT_EQ(Marks(drive.Local("P\\missing.jpg")), "");
}

TEST_F(Overlays, DriveCNeverCarriesAMark) {
    drive.File("P\\a.jpg");
    drive.SetRecord("P\\a.jpg", MakeRecord(SyncRecordKind::Ignored, 1, SyncTarget::Mobile));
    // C: stands for "/", so this path reaches the very same file.
    std::string onC = drive.Posix("P\\a.jpg");
    // Turns the POSIX path into backslash form so it can follow "C:".
    for (char& ch : onC)
        if (ch == '/')
            ch = '\\';
    ASSERT_EQ(Marks("X:\\P\\a.jpg"), "X>");
    EXPECT_EQ(Marks("C:" + onC), "");
    EXPECT_EQ(Marks("c:" + onC), "");
}

TEST_F(Overlays, WithoutTheDriverNoMarkAndNoIcon) {
    drive.File("P\\a.jpg");
    drive.SetRecord("P\\a.jpg", MakeRecord(SyncRecordKind::Ignored, 1, SyncTarget::Mobile));
    // The object made here keeps "no driver", even after the flag is set back to true below.
    driver = false;
    ComPtr<IShellIconOverlayIdentifier> absent = Create(CLSID_FolderIcon);
    driver = true; // the flag is taken when the object is made
    EXPECT_EQ(absent->IsMemberOf(drive.Local("P\\a.jpg").c_str(), 0), S_FALSE);
    // The buffer is prefilled to show that GetOverlayInfo writes nothing when it returns S_FALSE.
    char file[260] = "untouched";
    int index = -1;
    DWORD flags = 0;
    EXPECT_EQ(absent->GetOverlayInfo(file, sizeof file, &index, &flags), S_FALSE);
    EXPECT_STREQ(file, "untouched");
    // A fresh object made with the driver present marks the same file.
    EXPECT_EQ(Create(CLSID_FolderIcon)->IsMemberOf(drive.Local("P\\a.jpg").c_str(), 0), S_OK);
}

TEST_F(Overlays, OverlayInfoPriorityAndClassObjects) {
    const struct {
        GUID clsid;
        int index;
    } classes[] = {{CLSID_FolderIcon, 0}, {CLSID_FileSyncToRemote, 1}, {CLSID_FileSyncToLocal, 2}};
    for (const auto& c : classes) {
        auto overlay = Create(c.clsid);
        // Eight bytes leave room for seven characters and the terminator, so the module path
        // arrives cut to seven.
        char file[8];
        int index = -1;
        DWORD flags = 0;
        ASSERT_EQ(overlay->GetOverlayInfo(file, sizeof file, &index, &flags), S_OK);
        EXPECT_EQ(std::strlen(file), 7u) << "the module path, cut to the buffer";
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(flags, ISIOI_ICONFILE | ISIOI_ICONINDEX);
        int priority = -1;
        EXPECT_EQ(overlay->GetPriority(&priority), S_OK);
        EXPECT_EQ(priority, 0);
    }
    // Preset to non-null to show the call clears it. IID_IFolderIcon is an interface id, not a
    // class id, so no class object exists for it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(shellext::ThisModule().GetClassObject(IID_IFolderIcon, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    // CanUnloadNow reports S_FALSE while any object is alive. The inner block destroys the
    // overlay, which lets unloading report S_OK again.
    EXPECT_EQ(shellext::ThisModule().CanUnloadNow(), S_OK);
    {
        auto overlay = Create(CLSID_FolderIcon);
        EXPECT_EQ(shellext::ThisModule().CanUnloadNow(), S_FALSE)
            << "a live object holds the library";
    }
    EXPECT_EQ(shellext::ThisModule().CanUnloadNow(), S_OK);
}
