#pragma once
// One simulated phone ("S1", on the drive as the folder "P") online for the
// tests of the phone's operations, with progress dialogs switched off and
// error boxes recorded instead of shown.
#include <memory>

#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/testing/PhoneSimWorld.h"

namespace kestrune::testing {

class OnlinePhoneTest : public PhoneSimTest {
protected:
    void SetUp() override;
    void TearDown() override;

    CNokFileSystem* fs_ = nullptr;
    std::shared_ptr<RecordingErrorBoxSink> boxes_;
};

} // namespace kestrune::testing
