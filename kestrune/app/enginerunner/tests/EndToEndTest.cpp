// The whole road through a real mount: kestrunefsd serving the drive, the
// engine answering its requests, and a simulated phone behind the
// connectivity module. Every user operation runs in a child shell (the
// daemon never hands up the service's own operations), and at the end
// every byte on both sides is compared.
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

void Put(const std::string& path, const std::string& content, std::int64_t mtime) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "no /dev/fuse";
        }
        dir_ = MakeTempDir("e2e-");
        backing_ = dir_ + "/backing";
        mount_ = dir_ + "/mount";
        std::filesystem::create_directories(backing_ + "/P");
        std::filesystem::create_directories(mount_);
        std::string error;
        ASSERT_TRUE(daemon_.Start(backing_, mount_, dir_ + "/root", &error)) << error;
        conasim::DeviceConfig c;
        c.serial = "E2E1";
        c.friendlyName = "P";
        c.model = "Sim";
        c.drives.push_back({"C:", "Phone memory", 0, "C"});
        ASSERT_TRUE(conasim::WriteDevice(c, &error)) << error;
        ASSERT_TRUE(conasim::SetAttached("E2E1", true));
        phone_ = conasim::PhoneDir("E2E1") + "/C";
        std::filesystem::create_directories(phone_);
    }
    void TearDown() override {
        StopEngine();
        daemon_.Stop();
        if (!dir_.empty()) {
            RemoveTree(dir_);
        }
    }
    void StartEngine() {
        runner_ = std::make_unique<CEngineRunner>();
        CEngineRunner::Options o;
        o.backing = backing_;
        o.serial = "E2E1";
        o.name = "P";
        std::string error;
        ASSERT_TRUE(runner_->Start(o, &error)) << error;
        runner_->FileSystem().SetClock([this] { return now_.load(); });
        loop_ = std::thread([this] { runner_->Run(); });
        // The daemon runs operations locally until the loop has its request
        // channel open: wait for the first folder query to be served.
        for (int i = 0; i < 500 && !std::filesystem::exists(backing_ + "/P/Phone memory"); ++i) {
            RunShell("ls " + Quote(mount_ + "/P") + " >/dev/null", std::chrono::seconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(backing_ + "/P/Phone memory"));
    }
    void StopEngine() {
        if (runner_) {
            runner_->Stop();
            if (loop_.joinable()) {
                loop_.join();
            }
            runner_.reset();
        }
    }
    int Sh(const std::string& command) { return RunShell(command, std::chrono::seconds(30)); }
    std::string M(const std::string& rel) const { return Quote(mount_ + "/P/Phone memory/" + rel); }
    std::string B(const std::string& rel) const { return backing_ + "/P/Phone memory/" + rel; }
    std::string Ph(const std::string& rel) const { return phone_ + "/" + rel; }
    // Lists the folder again, as opening it after the refresh interval does.
    void Reopen(const std::string& rel = "") {
        now_ += 100;
        EXPECT_EQ(Sh("ls " + M(rel) + " >/dev/null"), 0);
    }
    // Every file present on both sides has the same bytes.
    void ExpectSidesEqual() {
        for (const auto& e : std::filesystem::recursive_directory_iterator(phone_)) {
            if (!e.is_regular_file()) {
                continue;
            }
            const std::string rel = std::filesystem::relative(e.path(), phone_).string();
            if (rel.rfind(".kestrune", 0) == 0 || rel.rfind("data/", 0) == 0) {
                continue;
            }
            EXPECT_EQ(ReadFile(B(rel)), ReadFile(e.path().string())) << rel;
        }
    }

    std::string dir_, backing_, mount_, phone_;
    FsdDaemonProcess daemon_;
    std::unique_ptr<CEngineRunner> runner_;
    std::thread loop_;
    std::atomic<std::int64_t> now_{T0 + 100'000};
};

} // namespace

TEST_F(EndToEndTest, TheDriveAndThePhoneStayInStep) {
    Put(Ph("a.txt"), "alpha", T0);
    Put(Ph("Album/b.jpg"), std::string(50000, 'b'), T0 + 1);
    StartEngine();

    // Opening the folder lists the phone's files there, with records.
    EXPECT_EQ(Sh("ls " + M("") + " >/dev/null && ls " + M("Album") + " >/dev/null"), 0);
    EXPECT_EQ(ReadFile(B("a.txt")), "alpha");
    EXPECT_EQ(ReadFile(B("Album/b.jpg")), std::string(50000, 'b'));
    SyncRecord r;
    EXPECT_TRUE(ReadSyncRecord(B("a.txt"), &r, FALSE));
    EXPECT_EQ(r.Kind, SyncRecordKind::MobileFile);
    // A second open within the refresh interval transfers nothing.
    Put(Ph("a.txt"), "changed on the phone", T0 + 50);
    EXPECT_EQ(Sh("ls " + M("") + " >/dev/null"), 0);
    EXPECT_EQ(ReadFile(B("a.txt")), "alpha");
    // After it, the phone's change arrives.
    Reopen();
    EXPECT_EQ(ReadFile(B("a.txt")), "changed on the phone");

    // A file written on the drive reaches the phone with the same bytes.
    EXPECT_EQ(Sh("printf 'written on the drive' > " + M("new.txt")), 0);
    EXPECT_EQ(ReadFile(Ph("new.txt")), "written on the drive");
    // Folders, renames, moves and deletes.
    EXPECT_EQ(Sh("mkdir " + M("Dir")), 0);
    EXPECT_TRUE(std::filesystem::is_directory(Ph("Dir")));
    EXPECT_EQ(Sh("mv " + M("new.txt") + " " + M("renamed.txt")), 0);
    EXPECT_EQ(ReadFile(Ph("renamed.txt")), "written on the drive");
    EXPECT_FALSE(std::filesystem::exists(Ph("new.txt")));
    EXPECT_EQ(Sh("mv " + M("renamed.txt") + " " + M("Dir/moved.txt")), 0);
    EXPECT_EQ(ReadFile(Ph("Dir/moved.txt")), "written on the drive");
    EXPECT_EQ(Sh("mv " + M("Album") + " " + M("Photos")), 0);
    EXPECT_EQ(ReadFile(Ph("Photos/b.jpg")), std::string(50000, 'b'));
    EXPECT_FALSE(std::filesystem::exists(Ph("Album")));
    EXPECT_EQ(Sh("rm " + M("a.txt")), 0);
    EXPECT_FALSE(std::filesystem::exists(Ph("a.txt")));
    ExpectSidesEqual();
}

TEST_F(EndToEndTest, BrokenTransfersLoseNoChange) {
    Put(Ph("down.bin"), std::string(100000, 'o'), T0);
    Put(Ph("up.bin"), "phone copy", T0);
    StartEngine();
    EXPECT_EQ(Sh("ls " + M("") + " >/dev/null"), 0);
    ASSERT_EQ(ReadFile(B("down.bin")), std::string(100000, 'o'));

    // The phone fills up during an upload: the drive keeps the new bytes,
    // the phone its old ones, and the record keeps the edit.
    std::ofstream(conasim::PhoneFaultsPath("E2E1")) << "memory-full-at 1000\n";
    EXPECT_EQ(Sh("head -c 20000 /dev/zero | tr '\\0' e > " + M("up.bin")), 0);
    EXPECT_EQ(ReadFile(B("up.bin")), std::string(20000, 'e'));
    EXPECT_EQ(ReadFile(Ph("up.bin")), "phone copy");
    SyncRecord r;
    EXPECT_TRUE(ReadSyncRecord(B("up.bin"), &r, FALSE));
    EXPECT_EQ(r.LocalChanged, 1u);
    EXPECT_EQ(r.SyncOff, 1u);

    // The phone goes away at byte k of a download: the good local copy stays.
    Put(Ph("down.bin"), std::string(100000, 'n'), T0 + 500);
    std::ofstream(conasim::PhoneFaultsPath("E2E1"), std::ios::trunc)
        << "disconnect-at 30000 partial\n";
    Reopen();
    EXPECT_EQ(ReadFile(B("down.bin")), std::string(100000, 'o'));
    EXPECT_EQ(ReadFile(Ph("down.bin")), std::string(100000, 'n'));
}
