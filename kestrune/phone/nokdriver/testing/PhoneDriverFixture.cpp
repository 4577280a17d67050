/*
 * Builds one CNokFileDeviceDriver at a time over a FakeFsdDevice on drive X, with error boxes
 * recorded for the test, and reads the driver's root-folder table and the records on the drive
 * back for checks. Start always calls Stop first, and the device is watched only while a driver
 * link holds it. Stop destroys the driver before it clears the watch.
 */
#include "kestrune/phone/nokdriver/testing/PhoneDriverFixture.h"

#include <filesystem>

#include "kestrune/core/status/ErrorBox.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/fsd/FakeFsdDevice.h"

namespace kestrune::testing {

void PhoneDriverTest::SetUp() {
    PhoneSimTest::SetUp();
    boxes_ = std::make_shared<RecordingErrorBoxSink>();
    SetErrorBoxSink(boxes_);
}

void PhoneDriverTest::TearDown() {
    // Stops before the simulator's own TearDown, so the driver's destructor unregisters and closes
    // the device manager while the simulated layer still runs.
    Stop();
    PhoneSimTest::TearDown();
    SetErrorBoxSink(nullptr);
}

CNokFileDeviceDriver* PhoneDriverTest::Start(const std::string& modulePath) {
    // Stopping first means two driver links never exist at once.
    Stop();
    auto device = std::make_unique<FakeFsdDevice>();
    // The watch begins before Create, so whatever the start does to the device is observed.
    WatchDevice(device.get());
    NokDriverOptions options;
    options.Services.Device = std::move(device);
    options.ModulePath = modulePath;
    nok_ = CNokFileDeviceDriver::Create(&display_, 'X', std::move(options));
    // Create returned null and destroyed the driver link it built, so the watch set for it is
    // dropped.
    if (!nok_) {
        WatchDevice(nullptr);
    }
    return nok_.get();
}

void PhoneDriverTest::Stop() {
    // The driver goes first, so its destructor still runs under the watch; only then is the watch
    // cleared.
    nok_.reset();
    WatchDevice(nullptr);
}

CNokFileDeviceDriver* PhoneDriverTest::Restart() {
    Stop();
    // Cleared between the two links, so later checks see only what the second start showed.
    display_.Clear();
    return Start();
}

CNokFileSystem* PhoneDriverTest::Phone(const std::string& serial) {
    return nok_ ? nok_->FindPhone(serial) : nullptr;
}

std::vector<std::string> PhoneDriverTest::RootFolders() {
    std::vector<std::string> names;
    // Read under the engine lock, the same lock the driver takes for this table.
    const EngineLock held = nok_->GetEngineState().LockEngine();
    for (const auto& entry : nok_->GetEngineState().GetRootFolderTable(held)) {
        names.push_back(entry.first);
    }
    return names;
}

SyncRecord PhoneDriverTest::RootRecord(const std::string& folder) {
    SyncRecord record;
    // X is the drive letter Start passes to Create.
    EXPECT_TRUE(ReadSyncRecord("X:\\" + folder, &record, TRUE)) << folder;
    return record;
}

void PhoneDriverTest::MakeRootFolder(const std::string& folder, const std::string& serial) {
    SyncRecord record;
    record.Kind = SyncRecordKind::RootFolder;
    record.SetPhoneSerial(serial);
    ASSERT_TRUE(CreateFolderWithRecord("X:\\" + folder, record)) << folder;
}

} // namespace kestrune::testing
