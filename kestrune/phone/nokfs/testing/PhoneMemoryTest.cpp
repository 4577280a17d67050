/*
 * Makes the file system's clock read now_, so a test sets the time by assigning it, and maps paths
 * below the phone memory to their place and record on the drive.
 */
#include "kestrune/phone/nokfs/testing/PhoneMemoryTest.h"

#include <filesystem>

#include "kestrune/core/syncrecord/SyncRecordAccess.h"

namespace kestrune::testing {

void PhoneMemoryTest::SetUp() {
    OnlinePhoneTest::SetUp();
    fs_->SetClock([this] { return now_; });
    // phone_ is the host folder of drive C of the simulated phone S1, where its files lie.
    phone_ = PhoneDriveDir("S1", "C");
}

bool PhoneMemoryTest::Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string PhoneMemoryTest::Local(const std::string& rel) const {
    return DrivePath("P/Phone memory/" + rel);
}

SyncRecord PhoneMemoryTest::Record(const std::string& rel, bool folder) const {
    SyncRecord r;
    ReadSyncRecord(Local(rel), &r, folder ? TRUE : FALSE);
    return r;
}

} // namespace kestrune::testing
