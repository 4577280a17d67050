// kestrune with a drive of its own, run for real: offscreen, on a private
// bus, with a simulated phone. "kestrune -CreateImage" makes the image; a
// start with the image configured starts both driver services, attaches the
// image and mounts the drive itself (no hand-made mount), announces it on
// the bus and serves the phone through it. After kestrune quits the drive
// stays, served by the driver services; ending them writes the image back.
// Settings it cannot read are said, and left as they are.
// Every process started here (and every service kestrune started) is ended
// by its id, every mount undone.
#include "kestrune/app/program/testing/ProgramProcessTest.h"
#include "platform/filedisk/testing/Leftovers.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/process/testing/WaitUntil.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"
#include "platform/services/testing/EndService.h"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>

namespace kestrune {
namespace {

using process::testing::WaitUntil;
using namespace std::chrono_literals;
using namespace fsd::testing;

constexpr const char* kRecord = "user.kestrune.sync";

std::pair<int, std::string> RunTool(const std::vector<std::string>& argv) {
    process::RunOptions options;
    options.spawn.searchPath = true;
    options.spawn.env = {"PATH=/usr/sbin:/sbin:/usr/bin:/bin"};
    options.captureOut = true;
    options.errToOut = true;
    const process::RunResult run = process::RunProgram(argv, options);
    return {run.exitCode, run.out};
}

// The drive notices (org.kestrune.Drives signals) seen on the bus.
class DriveSignals {
public:
    explicit DriveSignals(const std::string& address)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        slot_ = connection_->addMatch("type='signal',interface='org.kestrune.Drives'",
                                      [this](sdbus::Message& m) {
                                          std::string text = m.getMemberName();
                                          if (text != "GlobalEvents") {
                                              std::string drive, mountPoint;
                                              m >> drive >> mountPoint;
                                              text += " " + drive + " " + mountPoint;
                                          }
                                          std::lock_guard<std::mutex> lock(mutex_);
                                          seen_.push_back(text);
                                      });
        connection_->enterEventLoopAsync();
    }
    ~DriveSignals() { connection_->leaveEventLoop(); }
    bool Saw(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(seen_.begin(), seen_.end(), text) != seen_.end();
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    sdbus::Slot slot_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

class OwnDriveEndToEndTest : public program::testing::ProgramProcessTest {
protected:
    void SetUp() override {
        ProgramProcessTest::SetUp();
        if (HasFatalFailure())
            return;
        image_ = root_.MakeDir("data") + "/drive.img";
        ASSERT_EQ(user_.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
        ASSERT_EQ(user_.SetString("Image", image_), ERROR_SUCCESS);
        RegKey machine;
        ASSERT_EQ(machine.Create(HKEY_LOCAL_MACHINE, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
        ASSERT_EQ(machine.SetDWORD("ImageSize", 0), ERROR_SUCCESS); // 100 Mb
    }
    void TearDown() override {
        ProgramProcessTest::TearDown();
        for (const std::string& m : {paths::MountPoint('K'), paths::BackingDir(0)})
            if (mounts::IsMountPoint(m))
                mounts::UnmountFuse(m, true);
    }

    // Whether the image is free: an attach or a format would take it (a
    // served image stays locked by its server).
    bool ImageFree() const {
        const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return free;
    }

    pid_t StartKestrune(const std::vector<std::string>& args, const std::string& errFile,
                        const std::vector<std::string>& env = {}) {
        return ProgramProcessTest::StartKestrune(args, env, process::Stream::Inherit(),
                                                 process::Stream::AppendTo(errFile));
    }

    std::string image_;
    RegKey user_;
};

TEST_F(OwnDriveEndToEndTest, CreatesItsImageThenMountsAndServesItsOwnDrive) {
    // The image, made as an installation makes it.
    const std::string createLog = root_.path() + "/create.txt";
    EXPECT_EQ(Finish(StartKestrune({"-CreateImage"}, createLog), 120s, false), 0)
        << ReadFile(createLog);
    EXPECT_EQ(std::filesystem::file_size(image_), 102400000u);
    const auto [fsck, fsckOut] = RunTool({"e2fsck", "-fn", image_});
    EXPECT_EQ(fsck, 0) << fsckOut;

    // A phone with a note on it.
    const std::string phone = root_.path() + "/data/phones/OWN-0001";
    ASSERT_EQ(RunShell("'" + BinDir() +
                       "/kestrune-phone' create OWN-0001 --name 'Own Phone' "
                       "--drive C: 'Phone memory' 32M >/dev/null"),
              0);
    std::filesystem::create_directories(phone + "/C/Notes");
    std::ofstream(phone + "/C/Notes/list.txt") << "shopping: milk, bread\n";
    ASSERT_EQ(RunShell("'" + BinDir() + "/kestrune-phone' attach OWN-0001 >/dev/null"), 0);

    // The drive is configured, nothing is mounted by hand.
    ASSERT_EQ(user_.SetString("Drive", "K"), ERROR_SUCCESS);
    ASSERT_EQ(user_.SetDWORD("MountWhenStartup", 1), ERROR_SUCCESS);
    ASSERT_EQ(user_.SetDWORD("LogWhenStartup", 1), ERROR_SUCCESS);
    const std::string mount = paths::MountPoint('K');
    ASSERT_FALSE(mounts::IsMountPoint(mount));

    DriveSignals signals("unix:path=" + bus_);
    const std::string log = root_.path() + "/kestrune.txt";
    const pid_t kestrune = StartKestrune({}, log);
    ASSERT_TRUE(WaitUntil([&] { return mounts::IsMountPoint(mount); }, 60s))
        << "kestrune did not mount its drive\n"
        << ReadFile(log);
    // The arrival is announced once the letter is in the table (a moment
    // after the mount appears).
    EXPECT_TRUE(WaitUntil([&] { return signals.Saw("DriveArrival K: " + mount); }, 10s))
        << "the drive's arrival was not announced";
    EXPECT_EQ(paths::QueryDosDevice("K:"), "\\Device\\kestrunefd\\kestrunefd0");
    // The virtual disk's log says which way it serves the image: the
    // kernel's ext2 driver where this machine allows loop devices, else
    // fuse2fs. The drive's mount point is the filter's, over that volume.
    const std::string diskLog = ReadFile(paths::StateDir() + "/kestrunefd.log");
    EXPECT_NE(diskLog.find("kestrunefd: attached " + image_ + " "), std::string::npos) << diskLog;
    std::string why;
    const bool kernel = testing::KernelLoopMountPossible(&why);
    EXPECT_NE(diskLog.find(kernel ? "with the kernel's ext2 driver" : "with fuse2fs"),
              std::string::npos)
        << diskLog;
    EXPECT_EQ(mounts::FileSystemTypeOf(mount), "fuse.kestrunefsd");
    const std::string volumeType = mounts::FileSystemTypeOf(paths::BackingDir(0));
    EXPECT_TRUE(kernel ? volumeType == "ext2" : volumeType.rfind("fuse.", 0) == 0) << volumeType;
    // The image is held: nothing else may attach or format it meanwhile.
    EXPECT_FALSE(ImageFree());

    // The phone is served through the drive.
    const std::string notes = mount + "/Own Phone/Phone memory/Notes";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return RunShell("ls '" + mount + "/Own Phone' >/dev/null 2>&1; ls '" + mount +
                            "/Own Phone/Phone memory' >/dev/null 2>&1; ls '" + notes +
                            "' 2>/dev/null | grep -q list.txt") == 0;
        },
        60s))
        << "the phone's folder never reached the drive\n"
        << ReadFile(log);
    EXPECT_EQ(ReadFile(notes + "/list.txt"), "shopping: milk, bread\n");
    // Its sync record is a user attribute of the file on the volume.
    const std::string listOnVolume =
        paths::BackingDir(0) + "/Own Phone/Phone memory/Notes/list.txt";
    EXPECT_TRUE(
        WaitUntil([&] { return ::getxattr(listOnVolume.c_str(), kRecord, nullptr, 0) > 0; }, 30s))
        << "no sync record on " << listOnVolume << ": " << std::strerror(errno);
    std::ofstream(notes + "/reply.txt") << "written on the drive\n";
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFile(phone + "/C/Notes/reply.txt") == "written on the drive\n"; }, 30s))
        << "the drive's new file never reached the phone";

    // Both driver services started, as services, with no fatal line.
    const std::string started = ReadFile(log);
    EXPECT_NE(started.find("SYSTEM: Started kestrunefsd service successfully."), std::string::npos)
        << started;
    EXPECT_NE(started.find("SYSTEM: Started kestrunefd service successfully."), std::string::npos)
        << started;
    EXPECT_EQ(started.find("Fatal error"), std::string::npos) << started;
    const auto filter = services::ServiceLockHolder("kestrunefsd");
    const auto disk = services::ServiceLockHolder("kestrunefd");
    ASSERT_TRUE(filter && disk);
    EXPECT_NE(*disk, kestrune);

    // Quit: the drive stays, served by the driver services, and works
    // offline.
    EXPECT_EQ(Finish(kestrune, 90s, true), 0);
    EXPECT_TRUE(mounts::IsMountPoint(mount));
    EXPECT_EQ(services::ServiceLockHolder("kestrunefd"), disk);
    EXPECT_FALSE(ImageFree());
    std::ofstream(notes + "/offline.txt") << "no service\n";
    EXPECT_EQ(ReadFile(notes + "/offline.txt"), "no service\n");

    // Ending the virtual disk removes the drive and writes the image back:
    // clean, labelled, with what was written and the records, and free
    // again.
    services::testing::EndService("kestrunefd");
    EXPECT_FALSE(mounts::IsMountPoint(mount));
    EXPECT_FALSE(mounts::IsMountPoint(paths::BackingDir(0)));
    const auto [after, afterOut] = RunTool({"e2fsck", "-fn", image_});
    EXPECT_EQ(after, 0) << afterOut;
    EXPECT_NE(
        RunTool({"dumpe2fs", "-h", image_}).second.find("Filesystem volume name:   Kestrune Drive"),
        std::string::npos);
    const std::string notesInImage = "\"/Own Phone/Phone memory/Notes/";
    EXPECT_NE(RunTool({"debugfs", "-R", "cat " + notesInImage + "offline.txt\"", image_})
                  .second.find("no service"),
              std::string::npos);
    EXPECT_NE(RunTool({"debugfs", "-R", "ea_list " + notesInImage + "list.txt\"", image_})
                  .second.find(kRecord),
              std::string::npos);
    EXPECT_TRUE(ImageFree());

    // The letter is still in the table, but its drive is gone: the next
    // start does not take it for mounted; it starts the virtual disk again
    // and mounts the image anew.
    EXPECT_TRUE(paths::QueryDosDevice("K:"));
    const std::string again = root_.path() + "/again.txt";
    const pid_t second = StartKestrune({}, again, {"KESTRUNE_QUIT_TIMEOUT_MS=3000"});
    ASSERT_TRUE(WaitUntil([&] { return mounts::IsMountPoint(mount); }, 60s))
        << "the drive was not mounted again\n"
        << ReadFile(again);
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(notes + "/offline.txt") == "no service\n"; }, 30s));
    EXPECT_NE(Finish(second, 60s, true), -1);

    // Making the image anew takes the drive down first, and says so; the
    // question whether to replace it stays unanswered offscreen, so the
    // image stays as it was.
    EXPECT_EQ(Finish(StartKestrune({"-CreateImage"}, createLog), 120s, false), 199)
        << ReadFile(createLog);
    EXPECT_FALSE(mounts::IsMountPoint(mount));
    EXPECT_TRUE(WaitUntil([&] { return signals.Saw("DriveRemoval K: " + mount); }, 10s))
        << "the drive's removal was not announced";
    EXPECT_TRUE(ImageFree());
    EXPECT_NE(RunTool({"debugfs", "-R", "cat " + notesInImage + "offline.txt\"", image_})
                  .second.find("no service"),
              std::string::npos);
}

// An image whose file system is damaged is refused at the start: no drive,
// the log says so, and the image is left as it is for the user to mend.
TEST_F(OwnDriveEndToEndTest, ADamagedImageIsRefusedAndLeftAsItIs) {
    const std::string createLog = root_.path() + "/create.txt";
    ASSERT_EQ(Finish(StartKestrune({"-CreateImage"}, createLog), 120s, false), 0)
        << ReadFile(createLog);
    // The superblock overwritten.
    {
        std::fstream file(image_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1024);
        file << std::string(1024, '\x5a');
    }
    const auto [damaged, damagedOut] = RunTool({"dumpe2fs", "-h", image_});
    ASSERT_NE(damaged, 0) << damagedOut;
    const std::string before = ReadFile(image_);

    ASSERT_EQ(user_.SetString("Drive", "K"), ERROR_SUCCESS);
    ASSERT_EQ(user_.SetDWORD("MountWhenStartup", 1), ERROR_SUCCESS);
    ASSERT_EQ(user_.SetDWORD("LogWhenStartup", 1), ERROR_SUCCESS);
    const std::string log = root_.path() + "/kestrune.txt";
    const pid_t kestrune = StartKestrune({}, log, {"KESTRUNE_QUIT_TIMEOUT_MS=3000"});
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadFile(log).find("SYSTEM: Cannot open file system image (error=3ed)") !=
                   std::string::npos;
        },
        60s))
        << ReadFile(log);
    const std::string diskLog = ReadFile(paths::StateDir() + "/kestrunefd.log");
    EXPECT_NE(diskLog.find("kestrunefd: refused " + image_), std::string::npos) << diskLog;
    EXPECT_FALSE(mounts::IsMountPoint(paths::MountPoint('K')));
    EXPECT_FALSE(mounts::IsMountPoint(paths::BackingDir(0)));
    EXPECT_NE(Finish(kestrune, 60s, true), -1);
    EXPECT_TRUE(ImageFree());
    EXPECT_TRUE(ReadFile(image_) == before) << "the damaged image was changed";
}

// On the image's file system all of an item's extended attributes share one
// small block. A file moved onto the drive with attributes of its own (a
// browser's download address) still gets its record and reaches the phone
// whole: an attribute that would take the room the record needs is refused
// as the file system refuses one that does not fit, a smaller one stays.
TEST_F(OwnDriveEndToEndTest, AFileWithAttributesOfItsOwnReachesThePhone) {
    const std::string createLog = root_.path() + "/create.txt";
    ASSERT_EQ(Finish(StartKestrune({"-CreateImage"}, createLog), 120s, false), 0)
        << ReadFile(createLog);
    const std::string phone = MakePhone("OWN-0002");
    ASSERT_EQ(user_.SetString("Drive", "K"), ERROR_SUCCESS);
    ASSERT_EQ(user_.SetDWORD("MountWhenStartup", 1), ERROR_SUCCESS);
    const std::string log = root_.path() + "/kestrune.txt";
    const pid_t kestrune = StartKestrune({}, log, {"KESTRUNE_QUIT_TIMEOUT_MS=3000"});
    const std::string mount = paths::MountPoint('K');
    ASSERT_TRUE(WaitUntil([&] { return mounts::IsMountPoint(mount); }, 60s)) << ReadFile(log);
    ASSERT_TRUE(NotesReachTheDrive(mount)) << ReadFile(log);

    const std::string notes = mount + "/Test Phone/Phone memory/Notes";
    const std::string outside = root_.MakeDir("downloads");
    const std::string address = "https://example.com/" + std::string(900, 'a');
    const std::string note = "https://example.com/" + std::string(200, 'b');
    ASSERT_EQ(RunShell("cd '" + outside + "' && printf 'a download' > big.pdf && " +
                       "printf 'a small one' > small.pdf && " +
                       "setfattr -n user.xdg.origin.url -v '" + address + "' big.pdf && " +
                       "setfattr -n user.xdg.origin.url -v '" + note + "' small.pdf"),
              0);
    // mv copies the attributes it can; one that does not fit is only said.
    RunShell("mv '" + outside + "/big.pdf' '" + outside + "/small.pdf' '" + notes +
             "/' 2>/dev/null");
    for (const auto& [name, content] :
         {std::pair<std::string, std::string>{"big.pdf", "a download"},
          {"small.pdf", "a small one"}}) {
        EXPECT_EQ(ReadFile(notes + "/" + name), content);
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(phone + "/C/Notes/" + name) == content; }, 30s))
            << name << " never reached the phone\n"
            << ReadFile(log);
    }
    const std::string small = notes + "/small.pdf";
    EXPECT_EQ(RunShell("getfattr --only-values -n user.xdg.origin.url '" + small +
                       "' | grep -q bbbb && getfattr -n user.kestrune.sync '" + small +
                       "' >/dev/null 2>&1"),
              0)
        << "the smaller attribute or the record is missing";
    EXPECT_NE(Finish(kestrune, 60s, true), -1);
}

TEST_F(OwnDriveEndToEndTest, CreateImageKeepsAnExistingImageUnasked) {
    std::ofstream(image_) << "an older image";
    const std::string log = root_.path() + "/create.txt";
    // Offscreen nobody can answer the question: the existing image stays
    // and the creation counts as cancelled (1223, seen as 199).
    EXPECT_EQ(Finish(StartKestrune({"-CreateImage"}, log), 60s, false), 1223 & 0xFF);
    EXPECT_EQ(ReadFile(image_), "an older image");
    EXPECT_NE(ReadFile(log).find("There is an existing Kestrune Drive"), std::string::npos)
        << ReadFile(log);
}

// No Image set, and a display nobody can reach (a stale DISPLAY): the image
// is made in the user's data folder, and the terminal is told where.
TEST_F(OwnDriveEndToEndTest, CreateImageWithoutImageOrReachableDisplaySaysWhatItDid) {
    ASSERT_EQ(user_.DeleteValue("Image"), ERROR_SUCCESS);
    const std::string out = root_.path() + "/create-out.txt";
    const std::string err = root_.path() + "/create-err.txt";
    const pid_t create = ProgramProcessTest::StartKestrune(
        {"-CreateImage"}, {"DISPLAY=:4711", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
        process::Stream::AppendTo(out), process::Stream::AppendTo(err));
    EXPECT_EQ(Finish(create, 120s, false), 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(out), "kestrune: the drive image is " + image_ + "\n") << ReadFile(err);
    EXPECT_EQ(std::filesystem::file_size(image_), 102400000u);
}

// A damaged settings file: kestrune says so (the error output, like its
// log and error box) and runs on its defaults, never writing over the file.
TEST_F(OwnDriveEndToEndTest, ASettingsFileItCannotReadIsSaidAndLeftAsItIs) {
    user_.Close();
    const std::string hive = root_.path() + "/config/hkcu.db";
    for (const char* extra : {"-wal", "-shm"})
        std::filesystem::remove(hive + extra);
    const std::string garbage(9000, '\x5a');
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << garbage;

    const std::string log = root_.path() + "/kestrune.txt";
    const pid_t kestrune = StartKestrune({}, log, {"KESTRUNE_QUIT_TIMEOUT_MS=3000"});
    const std::string said =
        "kestrune: Cannot read the settings in " + hive + " (the file is damaged";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(log).find(said) != std::string::npos; }, 30s))
        << ReadFile(log);
    EXPECT_NE(Finish(kestrune, 60s, true), -1);
    EXPECT_EQ(ReadFile(hive), garbage) << "the damaged settings were written";
}

} // namespace
} // namespace kestrune
