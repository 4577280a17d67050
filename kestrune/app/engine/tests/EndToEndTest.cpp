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

#include "kestrune/app/engine/testing/EngineMountTest.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/fsd/testing/FsdTestSupport.h"

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace kestrune::testing;

namespace {

void Put(const std::string& path, const std::string& content, std::int64_t mtime) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class EndToEndTest : public EngineMountTest {
protected:
    EndToEndTest() : EngineMountTest("E2E1", "e2e-") {}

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

    // The phone fills up during an upload: the write fails, the drive
    // keeps the new bytes, the phone its old ones, and the record keeps the
    // edit waiting to go to the phone.
    std::ofstream(conasim::PhoneFaultsPath("E2E1")) << "memory-full-at 1000\n";
    EXPECT_NE(Sh("head -c 20000 /dev/zero | tr '\\0' e > " + M("up.bin")), 0);
    EXPECT_EQ(ReadFile(B("up.bin")), std::string(20000, 'e'));
    EXPECT_EQ(ReadFile(Ph("up.bin")), "phone copy");
    SyncRecord r;
    EXPECT_TRUE(ReadSyncRecord(B("up.bin"), &r, FALSE));
    EXPECT_TRUE(IsUploadWaiting(r));
    EXPECT_EQ(r.SyncOff, 0u);

    // The phone goes away at byte k of a download: the good local copy stays.
    Put(Ph("down.bin"), std::string(100000, 'n'), T0 + 500);
    std::ofstream(conasim::PhoneFaultsPath("E2E1"), std::ios::trunc)
        << "disconnect-at 30000 partial\n";
    Reopen();
    EXPECT_EQ(ReadFile(B("down.bin")), std::string(100000, 'o'));
    EXPECT_EQ(ReadFile(Ph("down.bin")), std::string(100000, 'n'));
}
