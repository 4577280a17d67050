// A phone that goes away in the middle of an upload, through a real mount:
// the drive keeps the user's new bytes and the edit stays marked, and the
// phone's partial copy never comes back over them once the phone is back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "conapi/sim/PhoneStore.h"
#include "enginerunner/CEngineRunner.h"
#include "fsd/testing/FsdTestSupport.h"
#include "nokfs/CNokFileSystem.h"
#include "syncrecord/SyncRecordAccess.h"

using namespace kestrune;
using namespace kestrune::fsdtest;

namespace {

constexpr std::int64_t T0 = 1'700'000'000;
constexpr const char* kSerial = "E2EU";

std::string Q(const std::string& s) {
    return "'" + s + "'";
}

class UploadFaultEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse";
        dir_ = MakeTempDir("e2eu-");
        backing_ = dir_ + "/backing";
        mount_ = dir_ + "/mount";
        std::filesystem::create_directories(backing_ + "/P");
        std::filesystem::create_directories(mount_);
        std::string error;
        ASSERT_TRUE(daemon_.Start(backing_, mount_, dir_ + "/root", &error)) << error;
        conasim::DeviceConfig c;
        c.serial = kSerial;
        c.friendlyName = "P";
        c.model = "Sim";
        c.drives.push_back({"C:", "Phone memory", 0, "C"});
        ASSERT_TRUE(conasim::WriteDevice(c, &error)) << error;
        ASSERT_TRUE(conasim::SetAttached(kSerial, true));
        phone_ = conasim::PhoneDir(kSerial) + "/C";
        std::filesystem::create_directories(phone_);

        runner_ = std::make_unique<CEngineRunner>();
        CEngineRunner::Options o;
        o.backing = backing_;
        o.serial = kSerial;
        o.name = "P";
        ASSERT_TRUE(runner_->Start(o, &error)) << error;
        runner_->FileSystem().SetClock([this] { return now_.load(); });
        loop_ = std::thread([this] { runner_->Run(); });
        for (int i = 0; i < 500 && !std::filesystem::exists(B("")); ++i) {
            RunShell("ls " + Q(mount_ + "/P") + " >/dev/null", std::chrono::seconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(B("")));
    }
    void TearDown() override {
        if (runner_) {
            runner_->Stop();
            if (loop_.joinable())
                loop_.join();
            runner_.reset();
        }
        daemon_.Stop();
        if (!dir_.empty() && !IsMounted(mount_))
            RemoveTree(dir_);
    }
    int Sh(const std::string& command) { return RunShell(command, std::chrono::seconds(30)); }
    std::string M(const std::string& rel) const { return Q(mount_ + "/P/Phone memory/" + rel); }
    std::string B(const std::string& rel) const { return backing_ + "/P/Phone memory/" + rel; }
    std::string Ph(const std::string& rel) const { return phone_ + "/" + rel; }
    void Faults(const std::string& rules) {
        std::ofstream(conasim::PhoneFaultsPath(kSerial), std::ios::trunc) << rules;
    }
    void Reopen() {
        now_ += 100;
        EXPECT_EQ(Sh("ls " + M("") + " >/dev/null"), 0);
    }

    std::string dir_, backing_, mount_, phone_;
    FsdDaemonProcess daemon_;
    std::unique_ptr<CEngineRunner> runner_;
    std::thread loop_;
    std::atomic<std::int64_t> now_{T0 + 100'000};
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
    // partial bytes in place of the edit.
    Faults("");
    ASSERT_TRUE(conasim::SetAttached(kSerial, true));
    runner_->FileSystem().SetOffline(FALSE);
    Reopen();
    EXPECT_TRUE(ReadFile(B("up.bin")) == edit) << ReadFile(B("up.bin")).size();

    ASSERT_TRUE(ReadSyncRecord(B("up.bin"), &r, FALSE));
    EXPECT_EQ(r.LocalChanged, 1u);
    // Still the phone's last whole copy or what the broken upload left: never
    // taken for the drive's content.
    EXPECT_NE(ReadFile(Ph("up.bin")).size(), edit.size());
}
