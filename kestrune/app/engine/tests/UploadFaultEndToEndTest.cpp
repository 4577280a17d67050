// A phone that goes away in the middle of an upload, through a real mount:
// the drive keeps the user's new bytes and the edit stays marked, the
// phone's partial copy never comes back over them once the phone is back,
// and the edit goes to the phone then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kestrune/app/engine/testing/EngineMountTest.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/fsd/testing/FsdTestSupport.h"

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace kestrune::testing;

namespace {

constexpr const char* kSerial = "E2EU";

class UploadFaultEndToEndTest : public EngineMountTest {
protected:
    UploadFaultEndToEndTest() : EngineMountTest(kSerial, "e2eu-") {}
    void SetUp() override {
        EngineMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        StartEngine();
    }
    void Faults(const std::string& rules) {
        std::ofstream(conasim::PhoneFaultsPath(kSerial), std::ios::trunc) << rules;
    }
};

} // namespace

TEST_F(UploadFaultEndToEndTest, DisconnectDuringUploadKeepsTheEdit) {
    { std::ofstream(Ph("up.bin"), std::ios::binary) << "phone copy"; }
    Reopen();
    ASSERT_EQ(ReadFile(B("up.bin")), "phone copy");

    // The phone goes away at byte 30000 of the upload, keeping what it got.
    Faults("disconnect-at 30000 partial\n");
    const std::string edit(100000, 'e');
    // (The save may report the failed upload; what counts is what is kept.)
    Sh("head -c 100000 /dev/zero | tr '\\0' e > " + M("up.bin"));
    EXPECT_TRUE(ReadFile(B("up.bin")) == edit) << ReadFile(B("up.bin")).size();
    SyncRecord r;
    ASSERT_TRUE(ReadSyncRecord(B("up.bin"), &r, FALSE));
    EXPECT_EQ(r.LocalChanged, 1u) << "SyncOff " << r.SyncOff << " phone bytes "
                                  << ReadFile(Ph("up.bin")).size();

    // The phone comes back; opening the folder never puts the phone's
    // partial bytes in place of the edit, and the edit goes to the phone.
    Faults("");
    ASSERT_TRUE(conasim::SetAttached(kSerial, true));
    Phone().SetOffline(FALSE);
    Reopen();
    EXPECT_TRUE(ReadFile(B("up.bin")) == edit) << ReadFile(B("up.bin")).size();
    EXPECT_TRUE(ReadFile(Ph("up.bin")) == edit) << ReadFile(Ph("up.bin")).size();
    ASSERT_TRUE(ReadSyncRecord(B("up.bin"), &r, FALSE));
    EXPECT_FALSE(IsUploadWaiting(r));
    EXPECT_EQ(r.Status, SyncRecordStatus::Ok);
}
