/*
 * Exercises OpenVolume and the IVolumeHandle it returns against real files in a per-test folder.
 * The tests cover offset reads and writes with the length report, NT names that map to host files,
 * refused targets, and the exclusive hold on an image. The last test checks that ZeroRange clears
 * data without filling in a sparse image. Each file is made sparse with ftruncate, so even the 64
 * MiB image costs almost no disk.
 */
#include "platform/volume/VolumeFile.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kestrune;
using namespace kestrune::volume;
namespace fs = std::filesystem;

namespace {

class VolumeFileTest : public ::testing::Test {
protected:
    // The folder name joins the test name and the process id, so concurrent runs and different
    // tests never share files. KESTRUNE_TEST_TMP, when set, replaces the system temp folder.
    void SetUp() override {
        const char* base = std::getenv("KESTRUNE_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                (std::string("volume-") + info->name() + "-" + std::to_string(::getpid()));
        // Clears anything left by an earlier crashed run with the same pid before the folder is
        // recreated.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Creates or truncates the file and sets its length without writing data. A failed open is
    // reported through EXPECT but still returns the path, so the calling test goes on.
    std::string MakeFile(const char* name, off_t size) {
        const std::string p = (m_dir / name).string();
        const int fd = ::open(p.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return p;
    }

    fs::path m_dir;
};

} // namespace

TEST_F(VolumeFileTest, ReadsAndWritesAtOffsetsAndReportsTheLength) {
    const std::string p = MakeFile("a.img", 1 << 20);
    std::unique_ptr<IVolumeHandle> h;
    ASSERT_EQ(OpenVolume(p, h), STATUS_SUCCESS);
    const std::vector<unsigned char> data(1000, 0xAB);
    ASSERT_EQ(h->Write(5000, data.data(), data.size()), STATUS_SUCCESS);
    std::vector<unsigned char> back(1000);
    ASSERT_EQ(h->Read(5000, back.data(), back.size()), STATUS_SUCCESS);
    EXPECT_EQ(back, data);
    // A 20-byte read that starts 10 bytes before the 1 MiB end cannot be filled, so it must report
    // end of file rather than a short read.
    EXPECT_EQ(h->Read((1 << 20) - 10, back.data(), 20), STATUS_END_OF_FILE);
    ASSERT_EQ(h->Flush(), STATUS_SUCCESS);

    VolumeFileInformation info;
    ASSERT_EQ(h->QueryFileInformation(info), STATUS_SUCCESS);
    EXPECT_FALSE(info.IsDirectory);
    EXPECT_EQ(info.EndOfFile, 1u << 20);
    VolumeDeviceGeometry g;
    // A plain image file has no device geometry and cannot be volume-locked, and both calls say
    // so.
    EXPECT_EQ(h->QueryDeviceGeometry(g), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(h->LockVolume(), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(VolumeFileTest, AnNtNameOnTheSystemDriveOpensTheHostFile) {
    const std::string p = MakeFile("b.img", 4096);
    std::string nt = "\\??\\C:" + p;
    for (char& c : nt)
        if (c == '/')
            c = '\\';
    std::unique_ptr<IVolumeHandle> h;
    EXPECT_EQ(OpenVolume(nt, h), STATUS_SUCCESS);
}

TEST_F(VolumeFileTest, TargetsThatCannotBeFormattedAreRefused) {
    std::unique_ptr<IVolumeHandle> h;
    EXPECT_EQ(OpenVolume((m_dir / "missing.img").string(), h), STATUS_OBJECT_NAME_NOT_FOUND);
    // A missing parent folder gives the same status as a missing file, not path-not-found.
    EXPECT_EQ(OpenVolume((m_dir / "missing" / "x.img").string(), h), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(OpenVolume(m_dir.string(), h), STATUS_FILE_IS_A_DIRECTORY);
    EXPECT_EQ(OpenVolume("/dev/null", h), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(OpenVolume("\\??\\E:\\x.img", h), STATUS_OBJECT_PATH_NOT_FOUND);
    // After every refused open, the output handle stays null.
    EXPECT_EQ(h, nullptr);
}

TEST_F(VolumeFileTest, AnImageHeldByAnotherUserIsRefusedUntilReleased) {
    const std::string p = MakeFile("c.img", 4096);
    // The flock on a second descriptor plays another process holding the image.
    const int other = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::unique_ptr<IVolumeHandle> h;
    EXPECT_EQ(OpenVolume(p, h), STATUS_SHARING_VIOLATION);
    ::close(other);
    ASSERT_EQ(OpenVolume(p, h), STATUS_SUCCESS);
    // and while this handle lives, the image is held against others
    std::unique_ptr<IVolumeHandle> second;
    // OpenVolume takes the same kind of hold itself, so a second open fails until h.reset() closes
    // the first handle.
    EXPECT_EQ(OpenVolume(p, second), STATUS_SHARING_VIOLATION);
    h.reset();
    EXPECT_EQ(OpenVolume(p, second), STATUS_SUCCESS);
}

TEST_F(VolumeFileTest, ZeroRangeClearsDataAndLeavesHolesUnallocated) {
    const std::string p = MakeFile("d.img", 64 << 20);
    std::unique_ptr<IVolumeHandle> h;
    ASSERT_EQ(OpenVolume(p, h), STATUS_SUCCESS);
    const std::vector<unsigned char> data(8192, 0x5A);
    ASSERT_EQ(h->Write(1 << 20, data.data(), data.size()), STATUS_SUCCESS);
    ASSERT_EQ(h->Write(40 << 20, data.data(), data.size()), STATUS_SUCCESS);

    // The range runs from 4 KiB to 48 MiB, covering both 8 KiB writes at 1 MiB and 40 MiB. Some
    // file systems have no way to zero a range, and then the test is skipped rather than failed.
    const NTSTATUS s = h->ZeroRange(4096, (48 << 20) - 4096);
    if (s == STATUS_NOT_SUPPORTED)
        GTEST_SKIP() << "the test folder's file system has no zero-range path";
    ASSERT_EQ(s, STATUS_SUCCESS);
    std::vector<unsigned char> back(8192, 1);
    ASSERT_EQ(h->Read(1 << 20, back.data(), back.size()), STATUS_SUCCESS);
    EXPECT_EQ(back, std::vector<unsigned char>(8192, 0));
    ASSERT_EQ(h->Read(40 << 20, back.data(), back.size()), STATUS_SUCCESS);
    EXPECT_EQ(back, std::vector<unsigned char>(8192, 0));

    VolumeFileInformation info;
    ASSERT_EQ(h->QueryFileInformation(info), STATUS_SUCCESS);
    EXPECT_EQ(info.EndOfFile, 64u << 20);
    // the holes between the two written stretches were not filled in
    EXPECT_LT(info.AllocationSize, 1u << 20);
}
