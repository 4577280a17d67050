// The phone's listing and the content transfer against the simulated phone,
// carried out by the folder synchronisation: what arrives on each side, byte
// for byte, and what a broken transfer leaves behind.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kestrune/core/foldersync/CFolderSync.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/progress/CProgressDialog.h"
#include "kestrune/core/progress/testing/FakeProgressWindow.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileOperationListener.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/testing/OnlinePhoneTest.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/fsd/FsdWriterLocks.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr std::int64_t T0 = 1'700'000'000;

std::int64_t MTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtime;
}

class PhoneSyncTest : public OnlinePhoneTest {
protected:
    void SetUp() override {
        OnlinePhoneTest::SetUp();
        phoneC_ = PhoneDriveDir("S1", "C");
    }
    // Refreshes a folder (a path inside the phone's file system) and all
    // below it, as the drive service does.
    void Sync(const std::string& path = "\\") {
        CFolderSync(Driver()).RefreshFolder(fs_->GetFileSystemMap(), path,
                                            "\\P" + (path == "\\" ? std::string() : path), TRUE,
                                            nullptr);
    }
    std::string Local(const std::string& rel) const { return DrivePath("P/" + rel); }
    SyncRecord Record(const std::string& rel) const {
        SyncRecord r;
        ReadSyncRecord(Local(rel), &r, FALSE);
        return r;
    }
    CFileObject* Object(const std::string& folder, const std::string& name) {
        CFileObjectsMap* map = fs_->GetFileSystemMap()->FindFolderMap(folder);
        return map != nullptr ? map->FindObject(name) : nullptr;
    }

    std::string phoneC_;
};

} // namespace

TEST_F(PhoneSyncTest, FirstSyncBringsThePhoneSecondTransfersNothing) {
    WriteFileAt(phoneC_ + "/Images/a.jpg", "jpeg bytes", T0);
    WriteFileAt(phoneC_ + "/notes.txt", "notes", T0 + 3);
    WriteFileAt(PhoneDriveDir("S1", "E") + "/song.mp3", std::string(70000, 's'), T0 + 7);
    Sync();
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/Images/a.jpg")), "jpeg bytes");
    EXPECT_EQ(MTime(Local("Phone memory/Images/a.jpg")), T0);
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/notes.txt")), "notes");
    EXPECT_EQ(ReadWholeFile(Local("Memory card/song.mp3")), std::string(70000, 's'));
    const SyncRecord r = Record("Phone memory/notes.txt");
    EXPECT_EQ(r.Kind, SyncRecordKind::MobileFile);
    EXPECT_EQ(r.ModifiedTime, T0 + 3);
    EXPECT_EQ(r.RemoteSize, 5u);

    Sync();
    for (const char* folder : {"\\Phone memory", "\\Phone memory\\Images", "\\Memory card"}) {
        CFileObjectsMap* map = fs_->GetFileSystemMap()->FindFolderMap(folder);
        ASSERT_NE(map, nullptr) << folder;
        for (const auto& [name, o] : map->GetEntries()) {
            EXPECT_EQ(o->GetSyncAction(), SyncTarget::None) << folder << "\\" << name;
        }
    }
}

TEST_F(PhoneSyncTest, EditsTravelBothWays) {
    WriteFileAt(phoneC_ + "/doc.txt", "v1", T0);
    Sync();
    // Edited on the drive: the phone gets the bytes.
    WriteFileAt(Local("Phone memory/doc.txt"), "v2 from the drive", T0 + 100);
    Sync();
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/doc.txt"), "v2 from the drive");
    // Edited on the phone: the drive gets them.
    WriteFileAt(phoneC_ + "/doc.txt", "v3 from the phone", MTime(phoneC_ + "/doc.txt") + 100);
    Sync();
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/doc.txt")), "v3 from the phone");
    // New on the drive.
    WriteFileAt(Local("Phone memory/new.txt"), "brand new", T0 + 5);
    Sync();
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/new.txt"), "brand new");
}

// A download that breaks off midway (the phone leaves its partial bytes
// where it was told to write) never replaces the good local copy.
TEST_F(PhoneSyncTest, BrokenDownloadLeavesTheLocalCopyWhole) {
    WriteFileAt(phoneC_ + "/big.bin", std::string(200000, 'a'), T0);
    Sync();
    WriteFileAt(phoneC_ + "/big.bin", std::string(200000, 'b'), T0 + 500);
    SetFaults("S1", "disconnect-at 70000 partial\n");
    Sync();
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/big.bin")), std::string(200000, 'a'));
    // The failure shows; the file stays included and is fetched again.
    const SyncRecord r = Record("Phone memory/big.bin");
    EXPECT_EQ(r.SyncOff, 0u);
    EXPECT_NE(r.Status, SyncRecordStatus::Ok);
    EXPECT_EQ(MTime(Local("Phone memory/big.bin")), T0);
    for (const auto& e : std::filesystem::directory_iterator(Local("Phone memory"))) {
        EXPECT_EQ(e.path().filename(), "big.bin") << "left behind: " << e.path();
    }
}

TEST_F(PhoneSyncTest, FullPhoneOnUploadKeepsBothCopiesAndTheEdit) {
    WriteFileAt(phoneC_ + "/up.bin", "phone copy", T0);
    Sync();
    WriteFileAt(Local("Phone memory/up.bin"), std::string(100000, 'e'), T0 + 100);
    SetFaults("S1", "memory-full-at 5000\n");
    Sync();
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/up.bin")), std::string(100000, 'e'));
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/up.bin"), "phone copy");
    const SyncRecord r = Record("Phone memory/up.bin");
    EXPECT_TRUE(IsUploadWaiting(r));
    EXPECT_EQ(r.SyncOff, 0u);
    EXPECT_EQ(r.Status, SyncRecordStatus::MobileMemoryFull);
    EXPECT_EQ(MTime(Local("Phone memory/up.bin")), T0 + 100);
    EXPECT_TRUE(boxes_->WaitForOpened(1));
    // Still full at the next listing: no second box. Then room: the edit
    // goes up and the failure mark clears.
    Sync();
    SetFaults("S1", "");
    Sync();
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/up.bin"), std::string(100000, 'e'));
    EXPECT_EQ(Record("Phone memory/up.bin").Status, SyncRecordStatus::Ok);
    EXPECT_FALSE(IsUploadWaiting(Record("Phone memory/up.bin")));
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
}

TEST_F(PhoneSyncTest, PhoneNamesTheDriveCannotHoldAreSkipped) {
    WriteFileAt(phoneC_ + "/ok.txt", "ok", T0);
    WriteFileAt(phoneC_ + "/back\\slash.txt", "bad", T0);
    WriteFileAt(phoneC_ + "/dir\\x/inner.txt", "bad", T0);
    WriteFileAt(phoneC_ + "/trailing./inner.txt", "bad", T0);
    // The mount serves no name with "?": one rule both ways.
    WriteFileAt(phoneC_ + "/what?.txt", "bad", T0);
    WriteFileAt(phoneC_ + "/Odd?/inner.txt", "bad", T0);
    Sync();
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/ok.txt")), "ok");
    std::size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(DrivePath("P"))) {
        n += e.path().filename() != kTransferFolderName ? 1 : 0;
    }
    // "Phone memory", "ok.txt", "Memory card" (and the engine's own
    // transfer folder).
    EXPECT_EQ(n, 3u);
}

// A drive file the phone never sent is never downloaded over: made on the
// drive without a record while the phone had a file of that name, or
// edited on the drive (LocalChanged) while the phone's copy changed too.
// Both copies stay; the drive's is marked failed and outside
// synchronisation, and once included again it goes to the phone.
TEST_F(PhoneSyncTest, ChangesOnBothSidesKeepBothCopies) {
    WriteFileAt(phoneC_ + "/both.txt", "v1", T0);
    Sync();
    WriteFileAt(phoneC_ + "/new.txt", "the phone's", T0 + 900);
    WriteFileAt(Local("Phone memory/new.txt"), "the drive's", T0 + 500);
    SyncRecord edited = Record("Phone memory/both.txt");
    edited.LocalChanged = 1;
    WriteFileAt(Local("Phone memory/both.txt"), "drive edit", T0 + 500);
    ASSERT_TRUE(WriteSyncRecord(Local("Phone memory/both.txt"), &edited, FALSE, TRUE));
    WriteFileAt(phoneC_ + "/both.txt", "phone edit", T0 + 700);
    Sync();
    for (const char* name : {"new.txt", "both.txt"}) {
        const SyncRecord r = Record(std::string("Phone memory/") + name);
        EXPECT_EQ(r.SyncOff, 1u) << name;
        EXPECT_EQ(r.LocalChanged, 1u) << name;
        EXPECT_NE(r.Status, SyncRecordStatus::Ok) << name;
    }
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/new.txt")), "the drive's");
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/new.txt"), "the phone's");
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/both.txt")), "drive edit");
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/both.txt"), "phone edit");
    EXPECT_EQ(MTime(Local("Phone memory/both.txt")), T0 + 500); // the user's time stays
    // Included again: the drive's copy is what the user kept.
    ASSERT_TRUE(SetSyncOff(Local("Phone memory/both.txt"), FALSE));
    Sync();
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/both.txt"), "drive edit");
    EXPECT_EQ(Record("Phone memory/both.txt").LocalChanged, 0u);
}

TEST_F(PhoneSyncTest, ListingErrorStampsNothingAndSendsNothing) {
    WriteFileAt(phoneC_ + "/a.txt", "a", T0);
    WriteFileAt(phoneC_ + "/b.txt", "b", T0);
    Sync();
    // Deleted on the phone; listed with an error before the end.
    std::filesystem::remove(phoneC_ + "/a.txt");
    std::filesystem::remove(phoneC_ + "/b.txt");
    SetFaults("S1", "list-error-after 0\n");
    CFileObjectsMap* before = fs_->GetFileSystemMap()->FindFolderMap("\\Phone memory");
    ASSERT_NE(before, nullptr);
    Sync("\\Phone memory");
    EXPECT_FALSE(std::filesystem::exists(phoneC_ + "/a.txt"));
    CFileObjectsMap* after = fs_->GetFileSystemMap()->FindFolderMap("\\Phone memory");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->GetRefreshTime().GetTime(), 0);
}

TEST_F(PhoneSyncTest, CopyResultsMapAndThePauseEnds) {
    WriteFileAt(phoneC_ + "/f.txt", "phone", T0);
    Sync();
    CFileObject* o = Object("\\Phone memory", "f.txt");
    ASSERT_NE(o, nullptr);
    struct Case {
        const char* code;
        NTSTATUS down;
        NTSTATUS up;
    } cases[] = {{"0x80100015", STATUS_NO_MEMORY, STATUS_NO_MEMORY},
                 {"0x80300001", STATUS_UNSUCCESSFUL, STATUS_NO_MEMORY},
                 {"0x80100020", STATUS_CANCELLED, STATUS_CANCELLED},
                 {"0x80400007", STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL}};
    TakeControlCodes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetFaults("S1", std::string("fail CONACopyFile code=") + c.code + "\n");
        EXPECT_EQ(fs_->CopyContentFromRemote(o, "", nullptr), c.down);
        EXPECT_EQ(fs_->CopyContentToRemote(o, "", nullptr), c.up);
        EXPECT_EQ(TakeControlCodes(),
                  (std::vector<std::string>{"PAUSE", "START", "PAUSE", "START"}));
    }
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/f.txt")), "phone");
}

TEST_F(PhoneSyncTest, CancelInAnyDialogStopsTheCopy) {
    WriteFileAt(phoneC_ + "/c.bin", std::string(300000, 'c'), T0);
    Sync();
    WriteFileAt(phoneC_ + "/c.bin", std::string(300000, 'd'), T0 + 10);
    CFileObject* o = Object("\\Phone memory", "c.bin");
    ASSERT_NE(o, nullptr);
    FakeProgressWindows windows;
    CProgressDialog other(ProgressDialogAnimation::FolderSync, TRUE);
    ASSERT_EQ(windows.Count(), 1u);
    windows.At(0)->Cancel();
    Driver().SetTransferSpeed(77);
    EXPECT_EQ(fs_->CopyContentFromRemote(o, "", nullptr), STATUS_CANCELLED);
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/c.bin")), std::string(300000, 'c'));
    EXPECT_EQ(Driver().GetTransferRate(), 77u);
    // After a cancel nothing is sent, and the caller is told so.
    WriteFileAt(Local("Phone memory/c.bin"), "local", T0 + 20);
    EXPECT_EQ(fs_->CopyContentToRemote(o, "", nullptr), STATUS_CANCELLED);
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/c.bin"), std::string(300000, 'd'));
}

TEST(TransferSpeed, SixtyFourBitsAndNoTimeMeansZero) {
    EXPECT_EQ(TransferSpeed(1'000'000, 2000), 4'000'000u);
    EXPECT_EQ(TransferSpeed(1'000'000, 0), 0u);
    // 600 MiB in 10 s: the 32-bit product of the old formula overflows.
    EXPECT_EQ(TransferSpeed(600ull << 20, 10'000), 503'316'480u);
    EXPECT_EQ(TransferSpeed(4ull << 30, 1), 0xFFFFFFFFu);
}

// A folder listed again after nothing changed is matched from what the last
// listing read; a change of one entry on either side, however small (its
// time alone, its record alone, bytes of the same size), is seen by the
// next listing all the same.
TEST_F(PhoneSyncTest, AListingAfterAnUnchangedOneSeesEveryLaterChange) {
    const std::string drive = Local("Phone memory/Steady");
    const std::string phone = phoneC_ + "/Steady";
    const auto setTime = [](const std::string& path, std::int64_t t) {
        const timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    const struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
    } cases[] = {
        {"the phone's bytes, same size and a later time",
         [&] { WriteFileAt(phone + "/a.txt", "A-phone", T0 + 500); },
         [&] { EXPECT_EQ(ReadWholeFile(drive + "/a.txt"), "A-phone"); }},
        {"the drive's time alone", [&] { setTime(drive + "/b.txt", T0 + 700); },
         [&] { EXPECT_EQ(MTime(phone + "/b.txt"), T0 + 700); }},
        {"the drive's bytes, same size and time",
         [&] {
             const std::int64_t t = MTime(drive + "/c.txt");
             WriteFileAt(drive + "/c.txt", "C-drive", t);
             SyncRecord r = Record("Phone memory/Steady/c.txt");
             r.LocalChanged = 1; // as the engine marks an edit it has not sent
             WriteSyncRecord(drive + "/c.txt", &r, FALSE, TRUE);
         },
         [&] { EXPECT_EQ(ReadWholeFile(phone + "/c.txt"), "C-drive"); }},
        {"a file new on the phone", [&] { WriteFileAt(phone + "/n.txt", "new", T0 + 5); },
         [&] { EXPECT_EQ(ReadWholeFile(drive + "/n.txt"), "new"); }},
        {"a file gone from the phone", [&] { std::filesystem::remove(phone + "/d.txt"); },
         [&] { EXPECT_EQ(ReadWholeFile(phone + "/d.txt"), "d-original"); }},
    };
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        WriteFileAt(phone + "/" + name, std::string(1, name[0]) + "-origin", T0);
    }
    WriteFileAt(phone + "/d.txt", "d-original", T0);
    Sync();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sync("\\Phone memory\\Steady"); // unchanged: served from what was read
        c.change();
        Sync("\\Phone memory\\Steady");
        c.check();
    }
}

// A folder whose last listing left nothing to do, listed again while
// neither side changed, keeps the map that listing made (only its stamp is
// renewed); a change on the phone or on the drive is listed and carried
// over as ever.
TEST_F(PhoneSyncTest, AFolderListedAgainUnchangedKeepsItsMapUntilEitherSideChanges) {
    const std::string folder = "\\Phone memory\\Steady";
    const std::string drive = Local("Phone memory/Steady");
    const std::string phone = phoneC_ + "/Steady";
    WriteFileAt(phone + "/a.txt", "a-origin", T0);
    WriteFileAt(phone + "/b.txt", "b-origin", T0);
    Sync();
    Sync(folder); // in step on both sides: nothing to do
    const auto serialNow = [&] {
        CFileObjectsMap* map = fs_->GetFileSystemMap()->FindFolderMap(folder);
        return map != nullptr ? map->GetSerial() : 0;
    };
    ASSERT_NE(serialNow(), 0u);
    const struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
    } cases[] = {
        {"nothing", [] {}, [] {}},
        {"the phone's bytes", [&] { WriteFileAt(phone + "/a.txt", "a-phone!", T0 + 500); },
         [&] { EXPECT_EQ(ReadWholeFile(drive + "/a.txt"), "a-phone!"); }},
        {"a file new on the drive", [&] { WriteFileAt(drive + "/n.txt", "new", T0 + 5); },
         [&] { EXPECT_EQ(ReadWholeFile(phone + "/n.txt"), "new"); }},
        {"a file gone from the phone", [&] { std::filesystem::remove(phone + "/b.txt"); },
         [&] { EXPECT_EQ(ReadWholeFile(phone + "/b.txt"), "b-origin"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sync(folder); // settles what the last case brought
        const std::uint64_t before = serialNow();
        fs_->GetFileSystemMap()->FindFolderMap(folder)->SetRefreshTime(CTime(0));
        Sync(folder); // unchanged: the map stands, listed again now
        EXPECT_EQ(serialNow(), before);
        EXPECT_GT(fs_->GetFileSystemMap()->FindFolderMap(folder)->GetRefreshTime().GetTime(), 0);
        c.change();
        Sync(folder);
        c.check();
        if (std::string(c.what) != "nothing") {
            EXPECT_NE(serialNow(), before);
        }
    }
}

// A copy the listing decided but could not make (a program on the drive
// writes the file) leaves something to do: the next listing weighs the
// folder again although neither side changed meanwhile.
TEST_F(PhoneSyncTest, ADownloadHeldBackByAWriterIsTriedAgainByTheNextListing) {
    const std::string folder = "\\Phone memory\\Held";
    const std::string drive = Local("Phone memory/Held");
    const std::string phone = phoneC_ + "/Held";
    WriteFileAt(phone + "/w.txt", "v1", T0);
    Sync();
    Sync(folder);
    WriteFileAt(phone + "/w.txt", "v2 from the phone", T0 + 100);
    const int fd = ::open((drive + "/w.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(fsd::HoldWriterLock(fd));
    Sync(folder);
    EXPECT_EQ(ReadWholeFile(drive + "/w.txt"), "v1");
    ::close(fd); // the writer goes without writing
    Sync(folder);
    EXPECT_EQ(ReadWholeFile(drive + "/w.txt"), "v2 from the phone");
}

TEST_F(PhoneSyncTest, FileDeletedOnThePhoneIsSentAgain) {
    WriteFileAt(phoneC_ + "/kept.txt", "mine", T0);
    Sync();
    std::filesystem::remove(phoneC_ + "/kept.txt");
    Sync();
    EXPECT_EQ(ReadWholeFile(phoneC_ + "/kept.txt"), "mine");
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/kept.txt")), "mine");
}

// The copy's listener cannot register: the copy goes on, and nothing waits
// for the user while the driver is paused.
TEST_F(PhoneSyncTest, ListenerTroubleShowsNoBoxDuringTheCopy) {
    WriteFileAt(phoneC_ + "/l.txt", "v1", T0);
    Sync();
    WriteFileAt(phoneC_ + "/l.txt", "v2", T0 + 100);
    SetFaults("S1", "fail CONARegisterFSNotifyIF\n");
    Sync();
    EXPECT_EQ(ReadWholeFile(Local("Phone memory/l.txt")), "v2");
    EXPECT_TRUE(boxes_->Boxes().empty());
}
