/*
 * Gives end-to-end engine tests a fixture built in a fixed order. SetUp makes a temporary folder,
 * starts the daemon over its backing and mount folders, and writes a simulated phone whose drive
 * "C" lives under phone_. StartEngine then starts the engine against the same folders and serial,
 * and hands the phone's file system the fixture's own clock. The path helpers M, B and Ph name one
 * file three ways: through the mount, in the backing folder and on the phone. Tests move engine
 * time through now_.
 */
#include "kestrune/app/engine/testing/EngineMountTest.h"

#include "platform/mounts/MountTable.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "kestrune/app/engine/EngineOptions.h"
#include "kestrune/app/engine/PhoneDriverFactory.h"
#include "kestrune/app/engine/SinglePhoneDriver.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/sim/PhoneStore.h"

namespace kestrune::testing {

// Wraps s in single quotes without escaping, so "/tmp/a b" becomes '/tmp/a b', one shell word
// despite the space.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

EngineMountTest::EngineMountTest(std::string serial, std::string prefix)
    : serial_(std::move(serial)), prefix_(std::move(prefix)) {}

void EngineMountTest::SetUp() {
    // Skipping before anything is created leaves dir_ empty, so TearDown, which still runs,
    // removes nothing.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no /dev/fuse";
    }
    dir_ = fsd::testing::MakeTempDir(prefix_);
    backing_ = dir_ + "/backing";
    mount_ = dir_ + "/mount";
    // "P" matches the --name P passed in StartEngine and the folder that M and B build on.
    std::filesystem::create_directories(backing_ + "/P");
    std::filesystem::create_directories(mount_);
    std::string error;
    // A failed ASSERT returns from SetUp, so the phone is never written.
    ASSERT_TRUE(daemon_.Start(backing_, mount_, dir_ + "/root", &error, daemonArgs_)) << error;
    conasim::DeviceConfig c;
    c.serial = serial_;
    c.friendlyName = "P";
    c.model = "Sim";
    c.drives.push_back({"C:", "Phone memory", 0, "C"});
    ASSERT_TRUE(conasim::WriteDevice(c, &error)) << error;
    ASSERT_TRUE(conasim::SetAttached(serial_, true));
    // Drive "C" in the config above is the "C" folder here.
    phone_ = conasim::PhoneDir(serial_) + "/C";
    std::filesystem::create_directories(phone_);
}

void EngineMountTest::TearDown() {
    // The engine stops before the daemon, and both stop before the mount check, so an unmounted
    // folder can be removed.
    StopEngine();
    daemon_.Stop();
    // A folder still mounted is left alone: removing it would reach through
    // the mount.
    if (!dir_.empty() && !mounts::IsMountPoint(mount_)) {
        fsd::testing::RemoveTree(dir_);
    }
}

void EngineMountTest::StartEngine() {
    std::string error;
    const auto options =
        engine::ParseEngineOptions({"--backing", backing_, "--mount", mount_, "--letter", "X",
                                    "--serial", serial_, "--name", "P"},
                                   &error);
    ASSERT_TRUE(options) << error;
    std::string why;
    engine_ = std::make_unique<engine::HeadlessEngine>();
    ASSERT_TRUE(
        engine_->Start(*options, &display_, engine::MakePhoneDriverFactory(*options, &why), &error))
        << error << " " << why;
    // Set after Start, because Phone() needs a running engine; moving now_ moves the engine's time
    // from then on.
    Phone().SetClock([this] { return now_.load(); });
    // The daemon runs operations locally until the loop has its request
    // channel open: wait for the first folder query to be served.
    for (int i = 0; i < 500 && !std::filesystem::exists(B("")); ++i) {
        fsd::testing::RunShell("ls " + Quote(mount_ + "/P") + " >/dev/null",
                               std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(B("")));
}

void EngineMountTest::StopEngine() {
    if (engine_) {
        engine_->Stop();
        engine_.reset();
    }
}

CNokFileSystem& EngineMountTest::Phone() {
    // Valid only between StartEngine and StopEngine; outside that window engine_ is null.
    return static_cast<engine::SinglePhoneDriver*>(engine_->Driver())->FileSystem();
}

int EngineMountTest::Sh(const std::string& command) {
    return fsd::testing::RunShell(command, std::chrono::seconds(30));
}

// Only M is quoted, because it goes into shell commands; B and Ph go to file calls as they are.
std::string EngineMountTest::M(const std::string& rel) const {
    return Quote(mount_ + "/P/Phone memory/" + rel);
}

std::string EngineMountTest::B(const std::string& rel) const {
    return backing_ + "/P/Phone memory/" + rel;
}

std::string EngineMountTest::Ph(const std::string& rel) const {
    return phone_ + "/" + rel;
}

void EngineMountTest::Reopen(const std::string& rel) {
    // Moves the engine's clock 100 ahead, then drops the daemon's listings, so the ls really asks
    // the engine again.
    now_ += 100;
    ForgetListings();
    EXPECT_EQ(Sh("ls " + M(rel) + " >/dev/null"), 0);
}

void EngineMountTest::ForgetListings() {
    // A root folder the daemon did not serve yet makes it drop what it knew
    // of every listing; the name stands for no folder of the drive.
    static std::atomic<int> forgotten{0};
    if (engine_ && engine_->Driver() != nullptr) {
        engine_->Driver()->AddRootFolder("listings-" + std::to_string(++forgotten));
    }
}

} // namespace kestrune::testing
