// Several writers in one phone folder at once, through a real mount with a
// slow phone: random writes, truncates, and closes and opens again, while
// time passes for the engine. Whatever an upload met meanwhile (the file
// changing or shrinking under it, a save in the pause after an upload),
// once the writers are done and the engine has had its time, every file on
// the phone is the drive's, byte for byte, and none is left out of
// synchronisation or waiting.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestrune/app/engine/testing/EngineMountTest.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/log/ILogReceiver.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/fsd/testing/FsdTestSupport.h"

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace kestrune::testing;

namespace {

constexpr const char* kSerial = "E2EW";

// Each writer (a process of its own) opens a random file of the folder,
// writes at random places, truncates now and then, and closes; again and
// again. The seed is printed so that a failing run can be repeated.
constexpr const char* kWriters = R"(
import os, random, sys
folder, seed, writers, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
names = ["f%d.bin" % i for i in range(6)]
def work(n):
    rnd = random.Random(seed * 100 + n)
    for _ in range(rounds):
        fd = os.open(os.path.join(folder, rnd.choice(names)), os.O_RDWR | os.O_CREAT, 0o644)
        for _ in range(rnd.randint(1, 4)):
            what = rnd.random()
            if what < 0.2:
                os.ftruncate(fd, rnd.randint(0, 60000))
            else:
                data = bytes([rnd.randint(97, 122)]) * rnd.randint(1, 40000)
                os.pwrite(fd, data, rnd.randint(0, 80000))
        try:
            os.close(fd)
        except OSError as e:
            print("close: %s" % e, file=sys.stderr)
            sys.exit(1)
pids = []
for n in range(writers):
    pid = os.fork()
    if pid == 0:
        work(n)
        os._exit(0)
    pids.append(pid)
bad = 0
for pid in pids:
    bad += os.waitpid(pid, 0)[1] != 0
sys.exit(1 if bad else 0)
)";

// Counts the log lines that say an upload met a change or failed.
class UploadLog : public ILogReceiver {
public:
    void Receive(const char* text) override {
        const std::string line = text;
        changed += line.find("changed while it was sent") != std::string::npos ? 1 : 0;
        failed += line.find("ERROR: Failed to update content") != std::string::npos ? 1 : 0;
    }
    std::atomic<int> changed{0};
    std::atomic<int> failed{0};
};

class ConcurrentWritersEndToEndTest : public EngineMountTest {
protected:
    ConcurrentWritersEndToEndTest() : EngineMountTest(kSerial, "e2ew-") {}

    void SetUp() override {
        EngineMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(&log_);
        StartEngine();
    }

    void TearDown() override {
        EngineMountTest::TearDown();
        CApplicationLog::Instance().SetReceiver(nullptr);
    }

    // The folder's files, name -> content.
    static std::map<std::string, std::string> Files(const std::string& folder) {
        std::map<std::string, std::string> files;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        while (dir) {
            const dirent* e = ::readdir(dir.get());
            if (e == nullptr) {
                break;
            }
            const std::string name = e->d_name;
            if (name.rfind("f", 0) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".bin") == 0) {
                files[name] = ReadFile(folder + "/" + name);
            }
        }
        return files;
    }

    UploadLog log_;
};

} // namespace

TEST_F(ConcurrentWritersEndToEndTest, EveryFileEndsOnThePhoneAsOnTheDrive) {
    Reopen();
    // The phone takes 1 MB a second: uploads last long enough to meet the
    // other writers.
    std::ofstream(conasim::PhoneFaultsPath(kSerial), std::ios::trunc) << "throttle 1000000\n";
    const std::string script = dir_ + "/writers.py";
    std::ofstream(script) << kWriters;
    const unsigned seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // The engine's time runs while the writers work: saves put off after an
    // upload, and uploads tried again, become due now and then.
    std::atomic<bool> writing{true};
    std::thread clock([&] {
        while (writing) {
            now_ += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::string errors = dir_ + "/writers.err";
    const int exit = Sh("python3 " + Quote(script) + " " + M("") + " " + std::to_string(seed) +
                        " 4 40 2>" + Quote(errors));
    writing = false;
    clock.join();
    EXPECT_EQ(exit, 0) << "a writer's close failed: " << ReadFile(errors);

    // The engine has its time; what waits goes up, and every record
    // settles.
    const auto settled = [this](const std::map<std::string, std::string>& drive,
                                const std::map<std::string, std::string>& phone) {
        if (drive != phone) {
            return false;
        }
        for (const auto& [name, content] : drive) {
            SyncRecord r;
            if (!ReadSyncRecord(B(name), &r, FALSE) || IsUploadWaiting(r) || r.SyncOff != 0) {
                return false;
            }
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::map<std::string, std::string> drive = Files(B("")), phone = Files(Ph(""));
    while (!settled(drive, phone) && std::chrono::steady_clock::now() < deadline) {
        now_ += 10;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drive = Files(B(""));
        phone = Files(Ph(""));
    }
    // What the uploads met, for the record of the run.
    std::printf("seed %u: %d uploads met a change, %d failed\n", seed, log_.changed.load(),
                log_.failed.load());
    EXPECT_EQ(log_.failed.load(), 0) << "a change while sending is no failure";
    ASSERT_EQ(drive.size(), 6u);
    for (const auto& [name, content] : drive) {
        SCOPED_TRACE(name);
        const auto it = phone.find(name);
        ASSERT_NE(it, phone.end());
        EXPECT_TRUE(it->second == content)
            << "phone " << it->second.size() << " bytes, drive " << content.size();
        SyncRecord r;
        ASSERT_TRUE(ReadSyncRecord(B(name), &r, FALSE));
        EXPECT_EQ(r.SyncOff, 0u);
        EXPECT_FALSE(IsUploadWaiting(r));
        EXPECT_EQ(r.Status, SyncRecordStatus::Ok);
    }
}
