#pragma once
// The phone driver link over the simulator: phones made on disk, attached
// and detached while the driver link follows them through notifications.
#include <memory>
#include <string>

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "kestrune/phone/nokdriver/CNokFileDeviceDriver.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/testing/PhoneSimWorld.h"

namespace kestrune::testing {

class PhoneDriverTest : public PhoneSimTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates and starts the driver link; null when the start failed.
    CNokFileDeviceDriver* Start(const std::string& modulePath = std::string());
    // Destroys the driver link (the engine's end).
    void Stop();
    // Stop and Start again over the same drive.
    CNokFileDeviceDriver* Restart();

    // The phone's file system, or null.
    CNokFileSystem* Phone(const std::string& serial);
    // Names of the root-folder table, in order.
    std::vector<std::string> RootFolders();
    // The record of a folder directly below the drive root.
    SyncRecord RootRecord(const std::string& folder);
    // A folder below the drive root holding a RootFolder record.
    void MakeRootFolder(const std::string& folder, const std::string& serial);

    std::unique_ptr<CNokFileDeviceDriver> nok_;
    std::shared_ptr<RecordingErrorBoxSink> boxes_;
};

} // namespace kestrune::testing
