// The kestrunefd daemon's control socket: who may use it, and the answers
// to requests it cannot carry out. (Attaching and mounting real images is
// tested end to end with the image creation.)
#include "platform/filedisk/FileDiskControl.h"
#include "platform/filedisk/FileDiskDevice.h"
#include "platform/filedisk/testing/FileDiskDaemonProcess.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/process/testing/WaitUntil.h"
#include "platform/services/ServiceFiles.h"
#include "platform/win/Win32Error.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune {
namespace {

// Each test gets its own daemon, and TearDown expects it to exit with 0. Members are destroyed in
// reverse order, so daemon ends before root removes the temporary folder.
class FileDiskDaemonTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon.Start()); }
    void TearDown() override { EXPECT_EQ(daemon.Stop(), 0); }

    // The Win32 error of one request on a fresh connection (0 for success).
    static DWORD Send(DWORD code, const std::vector<std::uint8_t>& input) {
        // A new connection for each request. When opening fails, the error comes from the open
        // itself.
        auto device = OpenFileDiskDevice();
        if (device == nullptr)
            return GetLastError();
        return device->DeviceIoControl(code, input.data(), input.size()) ? 0 : GetLastError();
    }
    // An open request that carries only the file name.
    static std::vector<std::uint8_t> Open(const std::string& name) {
        ImageOpenRequest r;
        r.FileName = name;
        return r.Encode();
    }

    paths::testing::TempRoot root;
    testing::FileDiskDaemonProcess daemon;
};

TEST_F(FileDiskDaemonTest, OnlyItsOwnUserReachesTheSocket) {
    struct stat st {};
    ASSERT_EQ(::stat(FileDiskControlPath().c_str(), &st), 0);
    // Only the owner may use the socket (0600) or enter the runtime folder (0700).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(paths::RuntimeDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second daemon for the same runtime folder does not start.
    process::RunOptions quick;
    quick.timeout = std::chrono::seconds(30);
    // Started without a control socket of its own, the second daemon must exit with 1.
    EXPECT_EQ(process::RunProgram({testing::BuildBinDir() + "/kestrunefd"}, quick).exitCode, 1);

    // As root, a child switches to another user and group and must fail to reach the socket. Its
    // exit codes are 0 when the connection fails, 1 when a request is answered, 2 when it connects
    // but is refused, and 3 when the switch fails.
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
            auto device = OpenFileDiskSocket(FileDiskControlPath(), 2000);
            const bool answered = device != nullptr &&
                                  device->DeviceIoControl(IOCTL_FILE_DISK_CLOSE_FILE, nullptr, 0);
            ::_exit(device == nullptr ? 0 : (answered ? 1 : 2));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The daemon's own user does reach it. Closing with nothing attached answers ERROR_NOT_READY.
    EXPECT_EQ(Send(IOCTL_FILE_DISK_CLOSE_FILE, {}), ERROR_NOT_READY);
}

TEST_F(FileDiskDaemonTest, RequestsItCannotCarryOutAreRefusedWithAReason) {
    const std::string zeros = root.MakeDir("data") + "/zeros.img";
    // 2 << 20 is 2 MiB of zero bytes, a file with no file system on it.
    std::ofstream(zeros) << std::string(2 << 20, '\0');
    const std::string folder = root.MakeDir("data/folder.img");
    // An ext2 volume whose first group places its block bitmap outside the
    // volume.
    const std::string damaged = root.path() + "/data/damaged.img";
    process::RunOptions tool;
    tool.spawn.searchPath = true;
    tool.spawn.out = process::Stream::Null();
    tool.spawn.err = process::Stream::Null();
    // A 4096-block ext2 volume, made with the tools' output discarded.
    ASSERT_EQ(process::RunProgram({"mkfs.ext2", "-q", "-F", damaged, "4096"}, tool).exitCode, 0);
    ASSERT_EQ(process::RunProgram(
                  {"debugfs", "-w", "-R", "set_bg 0 block_bitmap 99999999", damaged}, tool)
                  .exitCode,
              0);
    // The last 10 bytes are cut off, so the record ends short.
    std::vector<std::uint8_t> cut = Open(zeros);
    cut.resize(cut.size() - 10);
    struct Case {
        const char* what;
        DWORD code;
        std::vector<std::uint8_t> input;
        DWORD error;
    };
    const Case cases[] = {
        {"unknown code", 0x8000E008, {}, ERROR_INVALID_FUNCTION},
        {"mount before attach", IOCTL_FILE_DISK_MOUNT, {10, 0, 0, 0}, ERROR_NOT_READY},
        {"unmount before attach", IOCTL_FILE_DISK_UNMOUNT, {10, 0, 0, 0}, ERROR_NOT_READY},
        {"label before attach", IOCTL_FILE_DISK_SET_LABEL, {'x'}, ERROR_NOT_READY},
        {"label with a line break",
         IOCTL_FILE_DISK_SET_LABEL,
         {'a', '\n', 'b'},
         ERROR_INVALID_NAME},
        {"label with a NUL", IOCTL_FILE_DISK_SET_LABEL, {'a', 0, 'b'}, ERROR_INVALID_NAME},
        {"label with an escape",
         IOCTL_FILE_DISK_SET_LABEL,
         {0x1B, '[', '2', 'J'},
         ERROR_INVALID_NAME},
        {"label with DEL", IOCTL_FILE_DISK_SET_LABEL, {'a', 0x7F}, ERROR_INVALID_NAME},
        {"label too long", IOCTL_FILE_DISK_SET_LABEL, std::vector<std::uint8_t>(17, 'x'), 154},
        {"record cut short", IOCTL_FILE_DISK_OPEN_FILE, cut, ERROR_INVALID_PARAMETER},
        {"relative name", IOCTL_FILE_DISK_OPEN_FILE, Open("data/zeros.img"),
         ERROR_INVALID_PARAMETER},
        {"dot-dot in an NT name", IOCTL_FILE_DISK_OPEN_FILE, Open("\\??\\C:\\tmp\\..\\etc\\x"),
         ERROR_INVALID_PARAMETER},
        {"missing image", IOCTL_FILE_DISK_OPEN_FILE, Open(root.path() + "/none.img"),
         ERROR_FILE_NOT_FOUND},
        {"folder", IOCTL_FILE_DISK_OPEN_FILE, Open(folder), ERROR_DIRECTORY},
        {"no ext2 file system", IOCTL_FILE_DISK_OPEN_FILE, Open(zeros), 1005},
        {"damaged ext2 file system", IOCTL_FILE_DISK_OPEN_FILE, Open(damaged), 1005},
    };
    // The case's name is printed with any mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(Send(c.code, c.input), c.error) << c.what;
    // The refused opens leave the zero image at its original 2 MiB size.
    EXPECT_EQ(std::ifstream(zeros, std::ios::ate).tellg(), 2 << 20);
    // No refused request left anything mounted at the backing folder of drive 0.
    EXPECT_FALSE(mounts::IsMountPoint(paths::BackingDir(0)));
}

TEST_F(FileDiskDaemonTest, ReportsItselfAsTheDriverServiceKestrunefd) {
    // The service manager sees it running under its service name (it says
    // so right after its socket takes clients).
    EXPECT_EQ(services::ServiceLockHolder("kestrunefd"), daemon.Pid());
    auto status = services::ReadServiceStatusFile("kestrunefd");
    // The status file may lag behind the socket, so it is polled for up to 20 s.
    EXPECT_TRUE(process::testing::WaitUntil(
        [&] {
            status = services::ReadServiceStatusFile("kestrunefd");
            return status && status->CurrentState == services::SERVICE_RUNNING;
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->CurrentState, services::SERVICE_RUNNING);

    // After a clean stop, the lock is released and the status reads stopped with exit code 0.
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefd"));
    status = services::ReadServiceStatusFile("kestrunefd");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->CurrentState, services::SERVICE_STOPPED);
    EXPECT_EQ(status->Win32ExitCode, 0u);
    // Restarted so that TearDown's Stop still returns 0.
    ASSERT_TRUE(daemon.Start()); // TearDown ends it again
}

} // namespace
} // namespace kestrune
