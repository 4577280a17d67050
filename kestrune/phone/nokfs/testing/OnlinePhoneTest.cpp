/*
 * Puts the simulated phone S1 on line through a file system named P, with progress switched off
 * and error boxes recorded; TearDown clears both hooks before the world below it goes.
 */
#include "kestrune/phone/nokfs/testing/OnlinePhoneTest.h"

#include <filesystem>

#include "kestrune/core/progress/ProgressUsed.h"
#include "kestrune/core/status/ErrorBox.h"

namespace kestrune::testing {

void OnlinePhoneTest::SetUp() {
    PhoneSimTest::SetUp();
    InitApis();
    MakePhone("S1");
    // The phone's folder P is made on the drive before the file system is made for it.
    std::filesystem::create_directories(DrivePath("P"));
    fs_ = &MakeFileSystem("S1", "P");
    fs_->SetOffline(FALSE);
    ASSERT_TRUE(fs_->IsConnected());
    SetProgressUsedSource([] { return FALSE; });
    boxes_ = std::make_shared<RecordingErrorBoxSink>();
    SetErrorBoxSink(boxes_);
}

void OnlinePhoneTest::TearDown() {
    SetErrorBoxSink(nullptr);
    SetProgressUsedSource({});
    PhoneSimTest::TearDown();
}

} // namespace kestrune::testing
