// The drive over an image served by fuse2fs (as kestrunefd serves it to a
// user without loop devices) takes no name, size or time the image cannot
// hold: a name over 255 bytes is refused before it reaches the image or the
// service (fuse2fs would write it cut, damaging its folder), a size the
// image cannot give a file fails (fuse2fs answers success and leaves the
// file as it was), and a time outside the image's range is kept at its
// nearer end (fuse2fs wraps it round). The image passes e2fsck afterwards.
// Needs /dev/fuse, fuse2fs, mke2fs and e2fsck.
#include "platform/fsd/FsdTimeRange.h"
#include "platform/fsd/testing/FsdDaemonFixture.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/mounts/MountTable.h"
#include "platform/process/Spawn.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace std::chrono_literals;

namespace {

// What each Python statement does, run in turn by a child process (the
// test's own process is the service, whose operations the daemon never
// hands up), with a and b their two arguments: "ok", or the name of the errno
// it failed with.
std::vector<std::string> Outcomes(const std::vector<std::string>& statements, const std::string& a,
                                  const std::string& b = std::string()) {
    static const char* const kScript =
        "import errno, os, sys\n"
        "a, b = sys.argv[1], sys.argv[2]\n"
        "for statement in sys.argv[3:]:\n"
        "    try:\n"
        "        exec(statement)\n"
        "        print('ok')\n"
        "    except OSError as e:\n"
        "        print(errno.errorcode.get(e.errno, str(e.errno)))\n";
    std::vector<std::string> argv = {"python3", "-c", kScript, a, b};
    argv.insert(argv.end(), statements.begin(), statements.end());
    process::RunOptions options;
    options.spawn.searchPath = true;
    options.captureOut = true;
    options.timeout = 60s;
    const process::RunResult r = process::RunProgram(argv, options);
    std::vector<std::string> out;
    for (std::size_t start = 0; start < r.out.size();) {
        const std::size_t end = r.out.find('\n', start);
        out.push_back(r.out.substr(start, end - start));
        start = end == std::string::npos ? r.out.size() : end + 1;
    }
    if (r.exitCode != 0) {
        out.push_back("python3 failed: " + r.err);
    }
    return out;
}

std::string Outcome(const std::string& statement, const std::string& a,
                    const std::string& b = std::string()) {
    const std::vector<std::string> out = Outcomes({statement}, a, b);
    return out.size() == 1 ? out[0] : "unclear";
}

bool HasProgram(const char* name) {
    return RunShell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// kestrunefsd over a fresh ext2 image with 128-byte inodes (as kestrune
// formats its drive) served by fuse2fs, told the image's range of times as
// kestrunefd tells it.
class FsdImageTest : public FsdDaemonFixture {
protected:
    FsdImageTest()
        : FsdDaemonFixture({"--time-range", fsd::FormatTimeRange(fsd::FSD_32BIT_TIMES)}) {}

    void PrepareBacking() override {
        for (const char* program : {"fuse2fs", "mke2fs", "e2fsck", "python3"}) {
            if (!HasProgram(program)) {
                GTEST_SKIP() << "no " << program;
            }
        }
        image_ = dir_ + "/drive.img";
        ASSERT_EQ(RunShell("truncate -s 32M '" + image_ +
                           "' && mke2fs -q -F -t ext2 -b 1024 -I 128 "
                           "-O none,filetype,sparse_super,large_file,ext_attr '" +
                           image_ + "' 2>/dev/null"),
                  0);
        process::SpawnOptions options;
        options.searchPath = true;
        options.out = process::Stream::Null();
        options.err = process::Stream::Null();
        std::string mountOptions = "rw";
        if (::geteuid() != 0) {
            mountOptions += ",fakeroot";
        }
        fuse2fs_ =
            process::Spawn({"fuse2fs", image_, backing_, "-f", "-s", "-o", mountOptions}, options);
        ASSERT_GT(fuse2fs_, 0);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!mounts::IsMountPoint(backing_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(mounts::IsMountPoint(backing_)) << "fuse2fs did not mount the image";
    }

    void ReleaseBacking() override {
        if (fuse2fs_ <= 0) {
            return;
        }
        mounts::UnmountFuse(backing_, false);
        // fuse2fs writes the image back after the mount is gone.
        if (!process::WaitFor(fuse2fs_, 20s)) {
            process::End(fuse2fs_, 5000ms);
        }
        fuse2fs_ = -1;
        EXPECT_EQ(RunShell("e2fsck -fn '" + image_ + "' >'" + dir_ + "/fsck.txt' 2>&1"), 0)
            << ReadFile(dir_ + "/fsck.txt");
    }

    std::string image_;
    pid_t fuse2fs_ = -1;
};

// Every call that takes a name refuses one over 255 bytes (UTF-8 counted in
// bytes) as a plain folder does, and nothing reaches the image or the
// service: in a root and beside the roots alike.
TEST_F(FsdImageTest, ANameOverTwoHundredFiftyFiveBytesIsRefusedAsOnADisk) {
    std::string euros;
    for (int i = 0; i < 86; ++i) {
        euros += "\xE2\x82\xAC"; // 258 bytes
    }
    const std::string plain = dir_ + "/plain";
    ASSERT_EQ(::mkdir(plain.c_str(), 0755), 0);
    WriteFile(plain + "/ok", "ok");
    WriteFile(B("/P/ok"), "ok");
    WriteFile(B("/ok"), "ok");
    service_->Take();
    const std::vector<std::string> kCalls = {
        "os.mkdir(a)",
        "os.close(os.open(a, os.O_CREAT | os.O_WRONLY, 0o644))",
        "os.stat(a)",
        "os.rename(b, a)",
        "os.rename(a, b)",
        "os.symlink('ok', a)",
        "os.link(b, a)",
        "os.mkfifo(a)",
        "os.setxattr(b, 'user.' + 'x' * 251, b'1')",
    };
    for (const std::string& name : {std::string(256, 'a'), std::string(300, 'q'), euros}) {
        const std::vector<std::string> disk = Outcomes(kCalls, plain + "/" + name, plain + "/ok");
        ASSERT_EQ(disk.size(), kCalls.size());
        for (const std::string& folder : {M("/P"), M("")}) {
            SCOPED_TRACE(folder + ", " + std::to_string(name.size()) + " bytes");
            const std::vector<std::string> drive =
                Outcomes(kCalls, folder + "/" + name, folder + "/ok");
            ASSERT_EQ(drive.size(), kCalls.size());
            for (std::size_t i = 0; i < kCalls.size(); ++i) {
                EXPECT_NE(disk[i], "ok") << kCalls[i];
                EXPECT_EQ(drive[i], disk[i]) << kCalls[i];
            }
        }
    }
    EXPECT_TRUE(service_->Take().empty());
    EXPECT_EQ(RunShell("test \"$(ls -A " + B("/P") + ")\" = ok"), 0);
    // 255 bytes are a name like any other.
    const std::string longest = M("/P/") + std::string(255, 'z');
    EXPECT_EQ(Outcome("os.mkdir(a); open(a + '/f', 'w').close()", longest), "ok");
    EXPECT_TRUE(Exists(B("/P/") + std::string(255, 'z') + "/f"));
}

// A size the image cannot give a file fails with EFBIG, as the kernel's own
// driver of the image answers, by path and through a handle, and the file
// keeps its size and content; a size it can give is taken.
TEST_F(FsdImageTest, ASizeTheImageCannotHoldFailsAndTheFileStaysAsItWas) {
    WriteFile(B("/P/f"), "12345");
    for (const char* size : {"21474836480", "999999999999999"}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Outcome("os.truncate(a, int(b))", M("/P/f"), size), "EFBIG");
        EXPECT_EQ(
            Outcome("fd = os.open(a, os.O_WRONLY); os.ftruncate(fd, int(b))", M("/P/f"), size),
            "EFBIG");
        EXPECT_EQ(ReadFile(B("/P/f")), "12345");
        EXPECT_EQ(ReadFile(M("/P/f")), "12345");
    }
    EXPECT_EQ(Outcome("os.truncate(a, 1 << 30)", M("/P/f")), "ok");
    struct stat st {};
    ASSERT_EQ(::stat(M("/P/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 30);
    EXPECT_EQ(Outcome("os.truncate(a, 5)", M("/P/f")), "ok");
    EXPECT_EQ(ReadFile(M("/P/f")), "12345");
}

// A time outside the image's range is kept at its nearer end, as the
// kernel's own driver keeps it, by path and through a handle; a time within
// stays as given.
TEST_F(FsdImageTest, ATimeOutsideTheImagesRangeIsKeptAtItsNearerEnd) {
    WriteFile(B("/P/f"), "x");
    const struct {
        std::int64_t set, kept;
    } kCases[] = {
        {2208988800, 2147483647},   // 2040-01-01
        {2147483648, 2147483647},   // one second past the end
        {-5364662400, -2147483648}, // 1800-01-01
        {-2147483649, -2147483648}, // one second before the start
        {946684800, 946684800},     // 2000-01-01
        {-2147483648, -2147483648},
    };
    for (const auto& c : kCases) {
        for (const char* call : {"os.utime(a, (int(b), int(b)))",
                                 "fd = os.open(a, os.O_WRONLY); os.utime(fd, (int(b), int(b)))"}) {
            SCOPED_TRACE(std::to_string(c.set) + ": " + call);
            ASSERT_EQ(Outcome(call, M("/P/f"), std::to_string(c.set)), "ok");
            for (const std::string& path : {B("/P/f"), M("/P/f")}) {
                struct stat st {};
                ASSERT_EQ(::stat(path.c_str(), &st), 0);
                EXPECT_EQ(st.st_mtim.tv_sec, c.kept) << path;
                EXPECT_EQ(st.st_atim.tv_sec, c.kept) << path;
            }
        }
    }
}

// Where the volume holds every time (a plain folder, told of no range), a
// time set through the mount stays as given.
using FsdPlainTimesTest = FsdDaemonFixture;

TEST_F(FsdPlainTimesTest, ATimeIsKeptAsGivenWhereTheVolumeHoldsIt) {
    if (!HasProgram("python3")) {
        GTEST_SKIP() << "no python3";
    }
    WriteFile(B("/P/f"), "x");
    ASSERT_EQ(Outcome("os.utime(a, (2208988800, 2208988800))", M("/P/f")), "ok");
    struct stat st {};
    ASSERT_EQ(::stat(B("/P/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 2208988800);
}

} // namespace
