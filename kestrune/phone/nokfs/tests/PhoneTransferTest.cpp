// What copies between the drive and the simulated phone leave behind and
// carry with them: temporary names on either side never pass for user files
// and leftovers go, neither side ever holds a truncated file under the real
// name or serves an empty copy as content, names of any length travel, and
// the times a program gave a file reach the phone and stay on the drive.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kestrune/core/foldersync/CFolderSync.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/testing/OnlinePhoneTest.h"
#include "platform/conapi/sim/PhoneStore.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr std::int64_t T0 = 1'700'000'000;

struct timespec MTimeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

void SetMTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The names in a folder that are temporary names.
std::vector<std::string> TransferNamesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (IsTransferName(e.path().filename().string())) {
            found.push_back(e.path().filename().string());
        }
    }
    return found;
}

class PhoneTransferTest : public OnlinePhoneTest {
protected:
    void SetUp() override {
        OnlinePhoneTest::SetUp();
        phone_ = PhoneDriveDir("S1", "C");
    }
    void Sync() {
        CFolderSync(Driver()).RefreshFolder(fs_->GetFileSystemMap(), "\\", "\\P", TRUE, nullptr);
    }
    std::string Local(const std::string& rel) const { return DrivePath("P/Phone memory/" + rel); }
    SyncRecord Record(const std::string& rel) const {
        SyncRecord r;
        ReadSyncRecord(Local(rel), &r, FALSE);
        return r;
    }
    CFileObject* Obj(const std::string& rel) {
        return fs_->GetFileSystemMap()->GetObject("\\Phone memory\\" + rel);
    }
    void Reattach() {
        SetFaults("S1", "");
        ASSERT_TRUE(conasim::SetAttached("S1", true));
        fs_->SetOffline(FALSE);
        ASSERT_TRUE(fs_->IsConnected());
    }

    std::string phone_;
};

} // namespace

// Files under temporary names, on the drive (a download cut off by the end
// of the process, the connectivity module's own, the older form) or on the
// phone (an upload cut off), are never listed as user files: nothing of them
// travels, and the listing removes them.
TEST_F(PhoneTransferTest, LeftoversOfBrokenCopiesNeverTravelAndGo) {
    WriteFileAt(phone_ + "/keep.txt", "kept", T0);
    Sync();
    const std::string drivePart = NewTransferName();
    for (const std::string& name :
         {drivePart, std::string(".conasim-part-77-3"), std::string(".keep.txt.kestrune-part")}) {
        WriteFileAt(Local(name), "half a download", T0 + 50);
    }
    const std::string phonePart = NewTransferName();
    WriteFileAt(phone_ + "/" + phonePart, "half an upload", T0 + 50);

    Sync();
    EXPECT_TRUE(TransferNamesIn(Local("")).empty());
    EXPECT_TRUE(TransferNamesIn(phone_).empty());
    for (const auto& e : std::filesystem::directory_iterator(phone_)) {
        EXPECT_EQ(e.path().filename(), "keep.txt") << "uploaded: " << e.path();
    }
    for (const auto& e : std::filesystem::directory_iterator(Local(""))) {
        EXPECT_EQ(e.path().filename(), "keep.txt") << "downloaded: " << e.path();
    }
}

// At start the phone's folder on the drive is cleared of what broken-off
// copies left, in every folder below it, before anything is listed.
TEST_F(PhoneTransferTest, LeftoversOnTheDriveGoAtTheFirstConnect) {
    CNokFileSystem& other = MakeFileSystem("S1", "Q");
    const std::string deep = DrivePath("Q/Phone memory/Deep/Er");
    std::filesystem::create_directories(deep);
    WriteFileAt(deep + "/" + NewTransferName(), "partial", T0);
    WriteFileAt(deep + "/user.txt", "a user's file", T0);
    const std::string transfers = DrivePath("Q/" + std::string(kTransferFolderName));
    std::filesystem::create_directories(transfers);
    WriteFileAt(transfers + "/" + NewTransferName(), "a download cut off", T0);
    other.SetOffline(FALSE);
    EXPECT_TRUE(TransferNamesIn(deep).empty());
    EXPECT_TRUE(TransferNamesIn(transfers).empty());
    EXPECT_EQ(ReadWholeFile(deep + "/user.txt"), "a user's file");
}

// A download, new or replacing the drive's copy, takes its name whole and
// already carrying its record and the phone's time; the copy under its
// temporary name is gone, and the transfer folder is no phone folder.
TEST_F(PhoneTransferTest, DownloadsArriveWithTheirRecordAndLeaveNothingBehind) {
    WriteFileAt(phone_ + "/new.txt", "first", T0);
    Sync();
    WriteFileAt(phone_ + "/new.txt", "second, longer", T0 + 100);
    Sync();
    const std::string transfers = DrivePath("P/" + std::string(kTransferFolderName));
    EXPECT_TRUE(std::filesystem::is_directory(transfers));
    EXPECT_TRUE(std::filesystem::is_empty(transfers));
    EXPECT_TRUE(TransferNamesIn(Local("")).empty());
    EXPECT_EQ(ReadWholeFile(Local("new.txt")), "second, longer");
    EXPECT_EQ(MTimeOf(Local("new.txt")).tv_sec, T0 + 100);
    EXPECT_EQ(std::filesystem::hard_link_count(Local("new.txt")), 1u);
    const SyncRecord r = Record("new.txt");
    EXPECT_EQ(r.ModifiedTime, T0 + 100);
    EXPECT_EQ(r.RemoteModifiedTime, T0 + 100);
    EXPECT_EQ(r.SyncTarget, SyncTarget::None);
    EXPECT_EQ(r.LocalChanged, 0u);
    // Listed again, the phone's folder takes the transfer folder for none
    // of its own.
    Sync();
    EXPECT_EQ(fs_->GetFileSystemMap()->GetObject("\\" + std::string(kTransferFolderName)), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(transfers));
}

// An upload that breaks off leaves the phone's file under its real name as
// it was, never the first bytes of the new content; what the phone kept
// under the temporary name goes with the next listing, and the edit, once
// included again, arrives whole.
TEST_F(PhoneTransferTest, BrokenUploadNeverTruncatesThePhoneFile) {
    WriteFileAt(phone_ + "/up.bin", "phone copy", T0);
    Sync();
    const std::string edit(100000, 'e');
    WriteFileAt(Local("up.bin"), edit, T0 + 100);
    SetFaults("S1", "disconnect-at 30000 partial\n");
    Sync();
    EXPECT_EQ(ReadWholeFile(phone_ + "/up.bin"), "phone copy");
    EXPECT_EQ(ReadWholeFile(Local("up.bin")), edit);
    EXPECT_EQ(Record("up.bin").LocalChanged, 1u);

    Reattach();
    Sync();
    EXPECT_TRUE(TransferNamesIn(phone_).empty());
    SetSyncOff(Local("up.bin"), FALSE);
    Sync();
    EXPECT_EQ(ReadWholeFile(phone_ + "/up.bin"), edit);
    EXPECT_EQ(Record("up.bin").LocalChanged, 0u);
}

// A download of a new file that fails leaves the failure mark on an empty
// copy, and that copy is not the file: opening it fails while the phone is
// away, an open with the phone there fetches it, and so does a listing.
TEST_F(PhoneTransferTest, ContentThatNeverArrivedIsFetchedNotServedEmpty) {
    const std::string a(120000, 'a'), b(120000, 'b');
    WriteFileAt(phone_ + "/a.bin", a, T0);
    WriteFileAt(phone_ + "/b.bin", b, T0);
    SetFaults("S1", "disconnect-at 50000\n");
    Sync();
    for (const char* name : {"a.bin", "b.bin"}) {
        EXPECT_EQ(ReadWholeFile(Local(name)), "") << name;
        const SyncRecord r = Record(name);
        EXPECT_EQ(r.SyncOff, 1u) << name;
        EXPECT_TRUE(IsContentMissing(r)) << name;
    }
    // The phone is away: the empty copy cannot be opened.
    ASSERT_FALSE(fs_->IsConnected());
    EXPECT_LT(fs_->DoOpenFile(Obj("a.bin"), "a.bin"), 0);

    Reattach();
    // An open fetches it.
    EXPECT_GE(fs_->DoOpenFile(Obj("a.bin"), "a.bin"), 0);
    EXPECT_EQ(ReadWholeFile(Local("a.bin")), a);
    EXPECT_FALSE(IsContentMissing(Record("a.bin")));
    EXPECT_EQ(Record("a.bin").SyncOff, 0u);
    // A listing fetches the other one.
    Sync();
    EXPECT_EQ(ReadWholeFile(Local("b.bin")), b);
    EXPECT_EQ(Record("b.bin").SyncOff, 0u);
    EXPECT_EQ(Record("b.bin").Status, SyncRecordStatus::Ok);
    // A local copy with content that a failed download did not replace is
    // still the user's and opens as it is.
    WriteFileAt(phone_ + "/b.bin", std::string(120000, 'c'), T0 + 500);
    SetFaults("S1", "disconnect-at 50000\n");
    Sync();
    EXPECT_EQ(ReadWholeFile(Local("b.bin")), b);
    EXPECT_FALSE(IsContentMissing(Record("b.bin")));
    EXPECT_GE(fs_->DoOpenFile(Obj("b.bin"), "b.bin"), 0);
}

// Names up to the 255-byte limit travel both ways: the temporary names
// that copies use do not grow with the file's name.
TEST_F(PhoneTransferTest, LongestNamesTravelBothWays) {
    for (std::size_t length : {240u, 241u, 250u, 255u}) {
        const std::string down = std::string(length - 4, 'd') + ".txt";
        const std::string up = std::string(length - 4, 'u') + ".txt";
        WriteFileAt(phone_ + "/" + down, "from the phone " + std::to_string(length), T0);
        WriteFileAt(Local(up), "from the drive " + std::to_string(length), T0 + 5);
        Sync();
        EXPECT_EQ(ReadWholeFile(Local(down)), "from the phone " + std::to_string(length));
        EXPECT_EQ(ReadWholeFile(phone_ + "/" + up), "from the drive " + std::to_string(length));
        EXPECT_FALSE(IsSyncExcluded(Record(down))) << length;
    }
}

// A time a program set on a drive file goes to the phone with the upload
// and stays on the drive to the nanosecond; the next listing sees nothing
// changed. A phone that keeps only even seconds gives its time back.
TEST_F(PhoneTransferTest, UploadCarriesTheDriveTime) {
    WriteFileAt(Local("old.txt"), "made long ago", T0);
    SetMTime(Local("old.txt"), T0 - 86400 * 400 + 1, 123456700);
    Sync();
    EXPECT_EQ(ReadWholeFile(phone_ + "/old.txt"), "made long ago");
    EXPECT_EQ(MTimeOf(phone_ + "/old.txt").tv_sec, T0 - 86400 * 400 + 1);
    EXPECT_EQ(MTimeOf(Local("old.txt")).tv_sec, T0 - 86400 * 400 + 1);
    EXPECT_EQ(MTimeOf(Local("old.txt")).tv_nsec, 123456700);
    const SyncRecord r = Record("old.txt");
    EXPECT_EQ(r.ModifiedTime, T0 - 86400 * 400 + 1);
    EXPECT_EQ(r.RemoteModifiedTime, T0 - 86400 * 400 + 1);
    Sync();
    EXPECT_EQ(Obj("old.txt")->GetSyncAction(), SyncTarget::None);
    EXPECT_EQ(MTimeOf(Local("old.txt")).tv_nsec, 123456700);

    // Times of a download are the phone's.
    WriteFileAt(phone_ + "/phone.txt", "from the phone", T0 - 1000);
    Sync();
    EXPECT_EQ(MTimeOf(Local("phone.txt")).tv_sec, T0 - 1000);
}

TEST_F(PhoneTransferTest, PhoneWithEvenSecondsGivesItsTimeBack) {
    conasim::DeviceConfig config = *conasim::ReadDevice("S1");
    config.fatTimes = true;
    std::string error;
    ASSERT_TRUE(conasim::WriteDevice(config, &error)) << error;
    WriteFileAt(Local("odd.txt"), "odd second", T0 + 1);
    Sync();
    EXPECT_EQ(ReadWholeFile(phone_ + "/odd.txt"), "odd second");
    EXPECT_EQ(MTimeOf(Local("odd.txt")).tv_sec, T0);
    Sync();
    EXPECT_EQ(Obj("odd.txt")->GetSyncAction(), SyncTarget::None);
}

// A folder's listing and all its copies use one connection to the phone and
// one pause of the driver.
TEST_F(PhoneTransferTest, AFolderOpensThePhoneOnceAndPausesOnce) {
    Sync();
    for (int i = 0; i < 5; ++i) {
        WriteFileAt(phone_ + "/n" + std::to_string(i) + ".bin", std::string(50000, 'a' + i), T0);
    }
    WriteFileAt(Local("up.txt"), "from the drive", T0 + 7);
    TakeControlCodes();
    // Any second connection fails.
    SetFaults("S1", "fail CONAOpenFS nth=2 times=1000\n");
    CFolderSync(Driver()).RefreshFolder(fs_->GetFileSystemMap(), "\\Phone memory",
                                        "\\P\\Phone memory", FALSE, nullptr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ReadWholeFile(Local("n" + std::to_string(i) + ".bin")),
                  std::string(50000, 'a' + i));
    }
    EXPECT_EQ(ReadWholeFile(phone_ + "/up.txt"), "from the drive");
    EXPECT_TRUE(fs_->IsConnected());
    EXPECT_EQ(TakeControlCodes(), (std::vector<std::string>{"PAUSE", "START"}));
}

// A phone that goes away in the middle of a folder's copies is taken
// offline by the next operation, as when each copy opened it afresh.
TEST_F(PhoneTransferTest, APhoneGoneDuringAFolderGoesOffline) {
    Sync();
    for (int i = 0; i < 3; ++i) {
        WriteFileAt(phone_ + "/n" + std::to_string(i) + ".bin", std::string(100000, 'n'), T0);
    }
    SetFaults("S1", "disconnect-at 60000\n");
    Sync();
    EXPECT_FALSE(fs_->IsConnected());
    Reattach();
    Sync();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadWholeFile(Local("n" + std::to_string(i) + ".bin")), std::string(100000, 'n'));
    }
}

// An upload that cannot give its copy the file's name leaves the phone's
// file as it was: a name the phone refuses for new files, or a rename that
// fails after the old copy was moved aside (it is moved back).
TEST_F(PhoneTransferTest, AnUploadThatCannotTakeTheNameKeepsThePhoneFile) {
    const std::string odd = "odd\x1b[31mname.txt";
    WriteFileAt(phone_ + "/" + odd, "phone copy", T0);
    WriteFileAt(phone_ + "/r.txt", "phone copy", T0);
    Sync();
    ASSERT_EQ(ReadWholeFile(Local(odd)), "phone copy");
    WriteFileAt(Local(odd), "edited on the drive", T0 + 100);
    Sync();
    EXPECT_EQ(ReadWholeFile(phone_ + "/" + odd), "phone copy");
    EXPECT_EQ(Record(odd).LocalChanged, 1u);

    WriteFileAt(Local("r.txt"), "edited on the drive", T0 + 100);
    // The rename of the new copy onto the name fails after the old copy
    // went aside (rename 1 finds the name taken, 2 moves it aside).
    SetFaults("S1", "fail CONARenameFile nth=3\n");
    Sync();
    EXPECT_EQ(ReadWholeFile(phone_ + "/r.txt"), "phone copy");
    EXPECT_EQ(Record("r.txt").LocalChanged, 1u);
    EXPECT_TRUE(TransferNamesIn(phone_).empty());

    SetFaults("S1", "");
    SetSyncOff(Local("r.txt"), FALSE);
    Sync();
    EXPECT_EQ(ReadWholeFile(phone_ + "/r.txt"), "edited on the drive");
    EXPECT_EQ(ReadWholeFile(phone_ + "/" + odd), "phone copy");
    EXPECT_TRUE(TransferNamesIn(phone_).empty());
}
