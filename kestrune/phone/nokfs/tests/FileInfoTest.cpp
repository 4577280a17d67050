// The phone's time and size of a file, the records the phone operations
// read and write, and the log line of a failed connectivity call.
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/testing/PhoneSimWorld.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/paths/testing/ScopedTimeZone.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

class FileInfoTest : public PhoneSimTest {
protected:
    void SetUp() override {
        PhoneSimTest::SetUp();
        InitApis();
        MakePhone("S1");
        fs_ = &MakeFileSystem("S1", "P");
        fs_->SetOffline(FALSE);
        ASSERT_TRUE(fs_->IsConnected());
    }
    // A file object in the folder path of the phone's tree.
    CFileObject* Object(const std::string& folderPath, const std::string& name) {
        CFileSystemMap* tree = fs_->GetFileSystemMap();
        CFileObjectsMap* map = tree->FindFolderMap(folderPath);
        if (map == nullptr) {
            auto fresh = std::make_unique<CFileObjectsMap>(tree);
            fresh->SetPath(folderPath);
            fresh->SetRemotePath(folderPath);
            map = tree->AddFolderMap(folderPath, std::move(fresh));
        }
        return new CFileObject(name, ObjectKind::File, map); // owned by the map
    }
    CNokFileSystem* fs_ = nullptr;
};

TEST(PhoneTime, ConvertsWithoutAnyLocalTimeStep) {
    paths::testing::ScopedTimeZone zone("Europe/Helsinki");
    struct Case {
        std::int64_t seconds; // the FILETIME's instant
        std::int64_t expected;
    };
    const Case cases[] = {
        {1625140800, 1625140800}, // 1 July 2021 12:00 UTC, summer time there
        {1609502400, 1609502400}, // 1 January 2021 12:00 UTC, winter time
        {0, 0},
        {-2208988800LL, -2208988800LL}, // 1 January 1900
        {-2208988801LL, 0},             // 1899
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PhoneTimeToSeconds(UnixSecondsToFileTime(c.seconds)), c.expected) << c.seconds;
    }
    EXPECT_EQ(PhoneTimeToSeconds(FILETIME{}), 0);
}

TEST_F(FileInfoTest, GivesThePhonesTimeAndSize) {
    WriteFileAt(PhoneDriveDir("S1", "E") + "/Images/a.jpg", "12345", 1625140800);
    CTime time;
    DWORD size = 0;
    EXPECT_TRUE(fs_->GetRemoteFileInfo(Object("\\Memory card\\Images", "a.jpg"), &time, &size));
    EXPECT_EQ(time.GetTime(), 1625140800);
    EXPECT_EQ(size, 5u);
}

TEST_F(FileInfoTest, AFileTheDriveMapCannotPlaceIsNotAskedFor) {
    // A file of that name is in the phone's root listing of drive C:, but
    // the object's folder is no memory drive of this phone.
    WriteFileAt(PhoneDriveDir("S1", "C") + "/a.jpg", "12345", 1625140800);
    CTime time(7);
    DWORD size = 7;
    EXPECT_FALSE(fs_->GetRemoteFileInfo(Object("\\Other", "a.jpg"), &time, &size));
    EXPECT_FALSE(fs_->GetRemoteFileInfo(Object("\\", "a.jpg"), &time, &size));
    EXPECT_EQ(time.GetTime(), 7);
    EXPECT_EQ(size, 7u);
}

// A file the phone does not have is an answer, not a failure: no error line
// (uploads ask before a file's first content takes its name). A call that
// fails is logged.
TEST_F(FileInfoTest, AFileThePhoneDoesNotHaveIsReportedWithoutAnError) {
    WriteFileAt(PhoneDriveDir("S1", "E") + "/a.jpg", "1", 1625140800);
    LogCollector log;
    CTime time(7);
    DWORD size = 7;
    EXPECT_FALSE(fs_->GetRemoteFileInfo(Object("\\Memory card", "missing.jpg"), &time, &size));
    EXPECT_EQ(time.GetTime(), 7);
    EXPECT_FALSE(log.ContainsText("ERROR"));
    SetFaults("S1", "fail CONAGetFileInfo\n");
    EXPECT_FALSE(fs_->GetRemoteFileInfo(Object("\\Memory card", "a.jpg"), &time, &size));
    EXPECT_TRUE(log.ContainsText("GetFileInfo: CONAGetFileInfo failed!"));
}

TEST_F(FileInfoTest, AClosedPhoneIsNotReported) {
    WriteFileAt(PhoneDriveDir("S1", "E") + "/a.jpg", "1", 1625140800);
    SetFaults("S1", "fail CONAOpenFS\n");
    LogCollector log;
    EXPECT_FALSE(fs_->GetRemoteFileInfo(Object("\\Memory card", "a.jpg"), nullptr, nullptr));
    EXPECT_FALSE(log.ContainsText("ERROR: Connection error"));
    // Only the phone operations that depend on the phone take it offline.
    EXPECT_TRUE(fs_->IsConnected());
}

TEST_F(FileInfoTest, RecordsAreReadAndWrittenUpToTheDriveName) {
    CFileObject* file = Object("\\Memory card", "a.jpg");
    WriteFileAt(DrivePath("P/Memory card/a.jpg"), "x", 1625140800);

    SyncRecord untouched;
    untouched.Status = SyncRecordStatus::Excluded;
    SyncRecord loaded = untouched;
    EXPECT_FALSE(fs_->LoadSyncRecord(file, &loaded));
    EXPECT_EQ(loaded.Status, SyncRecordStatus::Excluded);

    SyncRecord stored;
    stored.ModifiedTime = 11;
    stored.RemoteModifiedTime = 12;
    stored.LocalChanged = 1;
    stored.Kind = SyncRecordKind::MobileFile;
    stored.SyncTarget = SyncTarget::Mobile;
    stored.RemoteSize = 13;
    stored.Reserved[0] = 0x55; // past the part that is written
    ASSERT_TRUE(fs_->StoreSyncRecord(file, stored));

    SyncRecord onDisk;
    ASSERT_TRUE(ReadSyncRecord("X:\\P\\Memory card\\a.jpg", &onDisk, FALSE));
    EXPECT_EQ(onDisk.Reserved[0], 0);
    EXPECT_EQ(onDisk.RemoteSize, 13u);

    ASSERT_TRUE(fs_->LoadSyncRecord(file, &loaded));
    EXPECT_EQ(loaded.ModifiedTime, 11);
    EXPECT_EQ(loaded.RemoteModifiedTime, 12);
    EXPECT_EQ(loaded.LocalChanged, 1u);
    EXPECT_EQ(loaded.Kind, SyncRecordKind::MobileFile);
    EXPECT_EQ(loaded.SyncTarget, SyncTarget::Mobile);
    EXPECT_EQ(loaded.Status, SyncRecordStatus::Ok);

    SyncRecord head;
    head.DriveName[0] = u'Z';
    ASSERT_TRUE(fs_->LoadSyncRecordHead(file, &head));
    EXPECT_EQ(head.RemoteSize, 13u);
    EXPECT_EQ(head.DriveName[0], u'\0');
}

TEST_F(FileInfoTest, ApiErrorsAreLoggedWithTheCodeItsTextAndTheContext) {
    LogCollector log;
    fs_->LogApiError("Here: CONAThing failed!", ECONA_MEMORY_FULL);
    bool found = false;
    for (const std::string& line : log.Lines()) {
        if (line.rfind("ERROR: Connection error:  0x80300001 ", 0) == 0 &&
            line.find("(Here: CONAThing failed!)") != std::string::npos) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
