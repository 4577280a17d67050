// The developer tool's format of an image file: a held image is refused
// before anything touches it, and a file made for a format that fails is
// removed again.
#include "kestrune/app/ext2/ImageFileFormat.h"
#include "kestrune/app/ext2/testing/TestDir.h"
#include "platform/win/Win32Error.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kestrune::ext2 {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ImageFileFormatTest, AnImageInUseIsRefusedBeforeItsSizeOrContentChanges) {
    const fs::path dir = testing::MakeTestDir();
    const fs::path image = dir / "drive.img";
    std::string message;
    ASSERT_EQ(FormatImageFile(image, 2 << 20, &message), 0) << message;
    const std::string before = Read(image);

    // The lock an attach (kestrunefd) or another format holds.
    const int holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    for (std::uint64_t size : {std::uint64_t{1} << 20, std::uint64_t{4} << 20, std::uint64_t{0}}) {
        EXPECT_EQ(FormatImageFile(image, size, &message), 1) << size;
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << message;
        EXPECT_NE(message.find("in use"), std::string::npos) << message;
    }
    ::close(holder);
    EXPECT_EQ(Read(image), before) << "the held image was touched";
    EXPECT_EQ(FormatImageFile(image, 0, &message), 0) << message;
    fs::remove_all(dir);
}

TEST(ImageFileFormatTest, SizesTheFormatterCannotCountAreRefusedAndNothingIsMade) {
    const fs::path dir = testing::MakeTestDir();
    std::string message;
    // 8 TB: more KiB than the formatter's 32-bit count.
    EXPECT_EQ(FormatImageFile(dir / "huge.img", 8'000'000'000'000ULL, &message), 1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(fs::exists(dir / "huge.img"));
    // A missing file cannot be formatted at "the size it has".
    EXPECT_EQ(FormatImageFile(dir / "none.img", 0, &message), 1);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(dir / "none.img"));
    fs::remove_all(dir);
}

// A full disk: a small tmpfs of its own (needs root to mount it).
class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        dir_ = testing::MakeTestDir();
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    fs::path dir_;
    bool mounted_ = false;
};

TEST_F(FullDiskTest, AFileMadeForAFormatThatRanOutOfSpaceIsRemoved) {
    std::string message;
    // 10 GB asked for on 2 MiB: the inode tables do not fit.
    EXPECT_EQ(FormatImageFile(dir_ / "new.img", 10'000'000'000ULL, &message), 1);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL) << message;
    EXPECT_FALSE(fs::exists(dir_ / "new.img")) << "a sparse 10 GB file was left behind";

    // An image that was there before stays (at the size asked for).
    std::ofstream(dir_ / "old.img") << "an older image";
    EXPECT_EQ(FormatImageFile(dir_ / "old.img", 10'000'000'000ULL, &message), 1);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL) << message;
    EXPECT_TRUE(fs::exists(dir_ / "old.img"));
}

} // namespace
} // namespace kestrune::ext2
