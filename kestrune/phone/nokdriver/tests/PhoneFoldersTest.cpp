// What the user sees on the drive: a phone attached shows its folder and,
// once that folder is opened, one folder per memory drive; the folders stay
// when the phone goes and after a restart, and the phone comes back to them.
#include <filesystem>
#include <fstream>

#include "kestrune/core/dispatch/DispatchIrj.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokdriver/testing/PhoneDriverFixture.h"
#include "platform/fsd/FsdRequest.h"
#include "platform/win/Utf.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

class PhoneFoldersTest : public PhoneDriverTest {
protected:
    // The user opens a folder of the drive (the driver's folder query).
    NTSTATUS OpenFolder(const std::string& drivePath) {
        FsdRequest request;
        request.RequestType = static_cast<DWORD>(FsdRequestType::FolderQuery);
        request.IsDirectory = 1;
        request.Data = 1;
        request.DataLength = static_cast<DWORD>((Utf16Length(drivePath) + 1) * 2);
        return DispatchDriverRequest(*nok_, request, drivePath);
    }
    SyncRecord FolderRecord(const std::string& rel) {
        SyncRecord record;
        EXPECT_TRUE(ReadSyncRecord("X:\\" + rel, &record, TRUE)) << rel;
        return record;
    }
};

TEST_F(PhoneFoldersTest, MemoryDrivesAppearWithTheirRecordsAndStayOffline) {
    MakePhone("S1", "Sim phone", /*attached=*/false);
    std::filesystem::create_directories(PhoneDriveDir("S1", "E") + "/Images");
    std::ofstream(PhoneDriveDir("S1", "E") + "/Images/a.jpg") << "picture";
    ASSERT_NE(Start(), nullptr);

    Attach("S1");
    WaitDelivered();
    ASSERT_NE(Phone("S1"), nullptr);
    EXPECT_EQ(FolderRecord("Sim phone").Kind, SyncRecordKind::RootFolder);
    // The folder was opened for the user; the file manager lists it.
    EXPECT_EQ(TakeOpened(), std::vector<std::string>{"explore X:\\Sim phone"});
    EXPECT_GE(OpenFolder("\\Sim phone"), 0);

    const SyncRecord card = FolderRecord("Sim phone\\Memory card");
    EXPECT_EQ(card.Kind, SyncRecordKind::MobileDrive);
    EXPECT_EQ(card.GetDriveName(), "E:");
    const SyncRecord memory = FolderRecord("Sim phone\\Phone memory");
    EXPECT_EQ(memory.Kind, SyncRecordKind::MobileDrive);
    EXPECT_EQ(memory.GetDriveName(), "C:");

    EXPECT_GE(OpenFolder("\\Sim phone\\Memory card"), 0);
    EXPECT_GE(OpenFolder("\\Sim phone\\Memory card\\Images"), 0);
    EXPECT_TRUE(std::filesystem::exists(DrivePath("Sim phone/Memory card/Images/a.jpg")));

    // Detached: everything stays on the drive, offline.
    Detach("S1");
    WaitDelivered();
    EXPECT_TRUE(Phone("S1")->IsOffline());
    EXPECT_TRUE(std::filesystem::exists(DrivePath("Sim phone/Memory card/Images/a.jpg")));

    // A restart without the phone: the folder is the phone's again, offline,
    // and opening it asks nothing of the phone.
    ASSERT_NE(Restart(), nullptr);
    ASSERT_NE(Phone("S1"), nullptr);
    EXPECT_TRUE(Phone("S1")->IsOffline());
    EXPECT_TRUE(display_.Balloons().empty());
    EXPECT_GE(OpenFolder("\\Sim phone\\Memory card"), 0);
    EXPECT_TRUE(std::filesystem::exists(DrivePath("Sim phone/Memory card/Images/a.jpg")));

    // Attached again: the same folder, online, nothing numbered.
    Attach("S1");
    WaitDelivered();
    EXPECT_TRUE(Phone("S1")->IsConnected());
    EXPECT_EQ(*Phone("S1")->GetName(), "Sim phone");
    EXPECT_FALSE(std::filesystem::exists(DrivePath("Sim phone(1)")));
    EXPECT_GE(OpenFolder("\\Sim phone\\Memory card\\Images"), 0);
    EXPECT_EQ(std::filesystem::file_size(DrivePath("Sim phone/Memory card/Images/a.jpg")), 7u);
}

TEST_F(PhoneFoldersTest, TwoPhonesWithOneNameKeepTheirContentsApart) {
    MakePhone("S1", "Sim phone");
    MakePhone("S2", "Sim phone");
    std::ofstream(PhoneDriveDir("S1", "E") + "/first.txt") << "1";
    std::ofstream(PhoneDriveDir("S2", "E") + "/second.txt") << "2";
    ASSERT_NE(Start(), nullptr);
    for (const char* folder : {"\\Sim phone", "\\Sim phone(1)"}) {
        EXPECT_GE(OpenFolder(folder), 0);
        EXPECT_GE(OpenFolder(std::string(folder) + "\\Memory card"), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(DrivePath("Sim phone/Memory card/first.txt")));
    EXPECT_TRUE(std::filesystem::exists(DrivePath("Sim phone(1)/Memory card/second.txt")));
    EXPECT_FALSE(std::filesystem::exists(DrivePath("Sim phone/Memory card/second.txt")));
    EXPECT_FALSE(std::filesystem::exists(DrivePath("Sim phone(1)/Memory card/first.txt")));
    // Nothing of one phone was sent to the other.
    EXPECT_FALSE(std::filesystem::exists(PhoneDriveDir("S2", "E") + "/first.txt"));
    EXPECT_FALSE(std::filesystem::exists(PhoneDriveDir("S1", "E") + "/second.txt"));
}

} // namespace
