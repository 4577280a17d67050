// When a folder of the phone must be listed again.
#include <filesystem>
#include <memory>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/testing/PhoneSimWorld.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// The frozen clock that every refresh time and record time below is measured against; SetUp makes
// the file system read it.
constexpr std::int64_t kNow = 1700000000;

// One simulated phone, S1, mounted as drive P. The clock is frozen at kNow and the phone counts as
// connected, so only the stamped times and records decide each answer.
class UpToDateTest : public PhoneSimTest {
protected:
    void SetUp() override {
        PhoneSimTest::SetUp();
        InitApis();
        MakePhone("S1");
        fs_ = &MakeFileSystem("S1", "P");
        fs_->SetClock([] { return kNow; });
        fs_->SetConnected(TRUE);
        // The Images folder has to exist on the drive before Stamp can write a record into it.
        std::filesystem::create_directories(DrivePath("P/Memory card/Images"));
    }
    BOOL UpToDate(const std::string& folderPath) {
        // Starts at 2, which is neither TRUE nor FALSE, so a successful call that never writes its
        // answer fails either expectation.
        BOOL answer = 2;
        EXPECT_EQ(fs_->IsDirectoryUpToDate(fs_->GetFileSystemMap(), folderPath, &answer),
                  STATUS_SUCCESS);
        return answer;
    }
    // The seconds for which the last listing is still taken as current. The cases show it is the
    // interval less the time elapsed: a 20 s interval refreshed 5 s ago gives 15, and a folder
    // that is not up to date gives 0.
    std::int64_t StandsFor(const std::string& folderPath) {
        return fs_->ListingStandsFor(fs_->GetFileSystemMap(), folderPath);
    }
    // A folder's first record is always written as included: the second
    // write sets SyncOff as given.
    void Stamp(const std::string& local, const SyncRecord& record) {
        for (int i = 0; i < 2; ++i) {
            SyncRecord copy = record;
            ASSERT_TRUE(WriteSyncRecord(local, &copy, TRUE, FALSE)) << local;
        }
    }
    CNokFileSystem* fs_ = nullptr;
};

// An interval of 0 or -5 falls back to the folder interval of 20 s. Exactly the interval counts as
// elapsed: 20 s elapsed against 20 is due, 19 s is not.
TEST_F(UpToDateTest, IntervalsOfZeroOrLessMeanTheFolderInterval) {
    ASSERT_EQ(fs_->GetFolderRefresh(), 20);
    EXPECT_TRUE(fs_->IsIntervalElapsed(kNow - 20, 0));
    EXPECT_FALSE(fs_->IsIntervalElapsed(kNow - 19, 0));
    EXPECT_FALSE(fs_->IsIntervalElapsed(kNow - 19, -5));
    EXPECT_TRUE(fs_->IsIntervalElapsed(kNow - 5, 5));
    EXPECT_FALSE(fs_->IsIntervalElapsed(kNow - 4, 5));
}

TEST_F(UpToDateTest, AListedFolderIsWeighedByItsRefreshTime) {
    CFileSystemMap* tree = fs_->GetFileSystemMap();
    auto add = [tree](const std::string& path, std::int64_t t) {
        auto map = std::make_unique<CFileObjectsMap>(tree);
        map->SetPath(path);
        map->SetRemotePath(path);
        map->SetRefreshTime(CTime(t));
        tree->AddFolderMap(path, std::move(map));
    };
    struct Case {
        const char* path;
        std::int64_t refreshed;
        BOOL upToDate;
        std::int64_t standsFor; // seconds
    };
    // A folder uses the 20 s interval: refreshed at kNow-19 it stands for 1 more second, and at
    // kNow-20 it must be listed. The root uses 60 s instead, so at 59 s it still stands for 1.
    const Case cases[] = {
        {"\\Memory card\\Images", 0, FALSE, 0}, // never listed
        {"\\Memory card\\Images", kNow - 5, TRUE, 15},
        {"\\Memory card\\Images", kNow - 19, TRUE, 1},
        {"\\Memory card\\Images", kNow - 20, FALSE, 0},
        {"\\", kNow - 59, TRUE, 1}, // the root's own interval
        {"\\", kNow - 60, FALSE, 0},
    };
    for (const Case& c : cases) {
        add(c.path, c.refreshed);
        EXPECT_EQ(UpToDate(c.path), c.upToDate) << c.path << " " << c.refreshed;
        EXPECT_EQ(StandsFor(c.path), c.standsFor) << c.path << " " << c.refreshed;
    }
}

TEST_F(UpToDateTest, BeforeTheFirstListingTheRecordOnTheDriveDecides) {
    struct Case {
        const char* what;
        const char* folderPath;
        SyncRecord record;
        BOOL upToDate;
        std::int64_t standsFor; // seconds
    };
    auto rec = [](std::int64_t modified, SyncRecordKind kind, std::uint32_t syncOff = 0,
                  std::uint32_t pending = 0) {
        SyncRecord r;
        r.ModifiedTime = modified;
        r.Kind = kind;
        r.SyncOff = syncOff;
        r.RefreshPending = pending;
        return r;
    };
    // Root and mobile-drive records follow the 60 s interval and folders the 20 s one. A pending
    // refresh forces a listing even 1 s after the last one. An excluded folder with no time counts
    // as up to date.
    const Case cases[] = {
        {"root 59 s", "\\", rec(kNow - 59, SyncRecordKind::RootFolder), TRUE, 1},
        {"root 60 s", "\\", rec(kNow - 60, SyncRecordKind::RootFolder), FALSE, 0},
        {"root never", "\\", rec(0, SyncRecordKind::RootFolder, 1), FALSE, 0},
        {"drive 59 s", "\\Memory card", rec(kNow - 59, SyncRecordKind::MobileDrive), TRUE, 1},
        {"drive 60 s", "\\Memory card", rec(kNow - 60, SyncRecordKind::MobileDrive), FALSE, 0},
        {"folder 19 s", "\\Memory card\\Images", rec(kNow - 19, SyncRecordKind::MobileFolder), TRUE,
         1},
        {"folder 20 s", "\\Memory card\\Images", rec(kNow - 20, SyncRecordKind::MobileFolder),
         FALSE, 0},
        {"folder never", "\\Memory card\\Images", rec(0, SyncRecordKind::MobileFolder), FALSE, 0},
        {"folder pending", "\\Memory card\\Images",
         rec(kNow - 1, SyncRecordKind::MobileFolder, 0, 1), FALSE, 0},
        // Never listed, so the listing stands no longer than the interval.
        {"folder excluded", "\\Memory card\\Images", rec(0, SyncRecordKind::MobileFolder, 1), TRUE,
         20},
    };
    for (const Case& c : cases) {
        // The record's place on the drive: X:\P for the root, and X:\P followed by the phone path
        // for anything below it.
        std::string local = "X:\\P";
        if (std::string(c.folderPath) != "\\") {
            local += c.folderPath;
        }
        Stamp(local, c.record);
        EXPECT_EQ(UpToDate(c.folderPath), c.upToDate) << c.what;
        EXPECT_EQ(StandsFor(c.folderPath), c.standsFor) << c.what;
    }
    // With the phone away everything counts as up to date, and no listing
    // is vouched for.
    fs_->SetConnected(FALSE);
    EXPECT_TRUE(UpToDate("\\Memory card\\Images"));
    EXPECT_EQ(StandsFor("\\Memory card\\Images"), 0);
}

TEST_F(UpToDateTest, AnExcludedFolderIsLogged) {
    SyncRecord r;
    r.Kind = SyncRecordKind::MobileFolder;
    r.SyncOff = 1;
    Stamp("X:\\P\\Memory card\\Images", r);
    LogCollector log;
    EXPECT_TRUE(UpToDate("\\Memory card\\Images"));
    // The log line names the folder by its phone path.
    EXPECT_TRUE(log.Contains("SYNC: Folder \\Memory card\\Images, Synchronization is disabled."));
}

// With no record on the drive the folder is listed. This holds for the root, for an existing
// folder, and for a folder absent from the drive.
TEST_F(UpToDateTest, AFolderWithoutARecordIsListed) {
    EXPECT_FALSE(UpToDate("\\Memory card\\Images"));
    EXPECT_FALSE(UpToDate("\\"));
    EXPECT_FALSE(UpToDate("\\Memory card\\Missing"));
}

} // namespace
