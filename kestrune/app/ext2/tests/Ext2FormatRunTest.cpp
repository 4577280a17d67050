/*
 * Runs FormatExt2Volume end to end and checks what it leaves on the target, which is either a real
 * image file in a per-test directory or an in-memory FakeVolume installed through SetVolumeOpener.
 * UseFake shares one FakeState between the test and every volume the formatter opens. This lets a
 * test read back the recorded operations, such as 'Z' zeroed ranges, 'W' writes and the lock
 * markers, and the bytes that were stored. The failure cases check both the return value of 1 and
 * the last error.
 */
#include "kestrune/app/ext2/Ext2Formatter.h"
#include "kestrune/app/ext2/VolumeTarget.h"
#include "kestrune/app/ext2/testing/FakeVolume.h"
#include "kestrune/app/ext2/testing/ImageFile.h"
#include "kestrune/app/ext2/testing/TestDir.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::ext2;
using namespace kestrune::ext2::testing;

namespace {

// Image sizes use megabytes of 1,024,000 bytes, so 100 * kMb is exactly 100,000 KiB and matches
// the KiB count passed to the formatter.
constexpr std::uint64_t kMb = 1024000;

class Ext2FormatRun : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTestDir(); }
    void TearDown() override {
        // An empty opener is installed again so the fake set by UseFake does not carry over into
        // the next test.
        SetVolumeOpener({});
        std::filesystem::remove_all(m_dir);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    // Routes every open to an in-memory target of `size` bytes.
    std::shared_ptr<FakeState> UseFake(std::uint64_t size, bool device = false) {
        // The lambda captures the shared_ptr, so the state outlives this call. Each open gets a
        // new FakeVolume over the same state, so every open adds to one log.
        auto state = std::make_shared<FakeState>();
        state->Size = size;
        state->Device = device;
        state->ZeroRangeSupported = true;
        SetVolumeOpener([state](const std::string&, std::unique_ptr<volume::IVolumeHandle>& h) {
            h = std::make_unique<FakeVolume>(state);
            return STATUS_SUCCESS;
        });
        return state;
    }

    std::filesystem::path m_dir;
};

// Reads the primary superblock at byte 1024. The tests expect 0xEF53 after a format and 0 once a
// format has overwritten it.
std::uint16_t MagicAt1024(const std::string& path) {
    return ReadRecord<Ext2Superblock>(path, 1024).s_magic;
}

// Sets or clears the immutable flag; false where the file system or the
// caller's rights do not allow it.
bool SetImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only FS_IMMUTABLE_FL is changed; the other attribute flags are written back as they were
        // read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// The third poll of cancel answers true. By then only groups 0 and 1 have had their progress
// reported and their tables zeroed, so the run stops before group 2's table.
TEST_F(Ext2FormatRun, CancelStopsBeforeTheThirdInodeTableAndLeavesNoFileSystem) {
    auto state = UseFake(100 * kMb);
    int asked = 0;
    std::vector<int> progress;
    SetLastError(ERROR_SUCCESS);
    const int result = FormatExt2Volume(
        "/images/drive.img", 100000,
        [&](int p) {
            progress.push_back(p);
            return 0;
        },
        [&] { return ++asked == 3; });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    // Exactly three polls: the one that cancelled is the last.
    EXPECT_EQ(asked, 3);
    // Progress 7 is 1 * 100 / 13 for group 1. In the zero ranges, 99904 * 1024 for 96 KiB covers
    // blocks 99904 to 99999. Blocks 5 and 8197 = 1 + 8192 + 4 start the 962-block tables of groups
    // 0 and 1. The writes cover blocks 1 to 3 and then block 0.
    EXPECT_EQ(progress, (std::vector<int>{0, 7}));
    // the end of the volume and two inode tables were zeroed, nothing more
    EXPECT_EQ(state->OpsOf('Z'), (std::vector<FakeOp>{{'Z', 99904ull * 1024, 96 * 1024},
                                                      {'Z', 5 * 1024, 962 * 1024},
                                                      {'Z', 8197ull * 1024, 962 * 1024}}));
    // no root directory, no superblock: only the two zaps were written
    EXPECT_EQ(state->OpsOf('W'), (std::vector<FakeOp>{{'W', 1024, 3072}, {'W', 0, 1024}}));
}

// The second format cancels at its first poll, yet the magic at byte 1024 reads 0. The old
// superblock is therefore overwritten before cancelling can stop the run.
TEST_F(Ext2FormatRun, ACancelledFormatLeavesAnOldFileSystemUnreadable) {
    const std::string image = Path("drive.img");
    MakeImage(image, 20 * kMb);
    ASSERT_EQ(FormatExt2Volume(image.c_str(), 20000), 0);
    ASSERT_EQ(MagicAt1024(image), 0xEF53);
    EXPECT_EQ(FormatExt2Volume(image.c_str(), 20000, {}, [] { return true; }), 1);
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    EXPECT_EQ(MagicAt1024(image), 0);
}

TEST_F(Ext2FormatRun, BadTargetsAreRefusedAndLeftUntouched) {
    struct Case {
        const char* name;
        std::uint64_t size; // 0: no file is made
        ULONG sizeKiB;
        DWORD error;
    };
    // 1,048,576 - 512 bytes is just under 1 MiB at its own size. The 2 MiB file is asked to take
    // 4096 KiB, twice its length. The missing case makes no file and must leave none behind.
    const Case cases[] = {
        {"below 1 MiB", 1048576 - 512, 0, ERROR_INVALID_PARAMETER},
        {"larger than the file", 2 << 20, 4096, ERROR_INVALID_PARAMETER},
        {"missing", 0, 0, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Path("target.img");
        // The name is reused, so each case starts from no file.
        std::filesystem::remove(image);
        if (c.size)
            MakeImage(image, c.size, 0xA5);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(FormatExt2Volume(image.c_str(), c.sizeKiB), 1);
        EXPECT_EQ(GetLastError(), c.error);
        if (c.size)
            EXPECT_EQ(ReadImage(image, 0, c.size), std::vector<std::uint8_t>(c.size, 0xA5));
        else
            EXPECT_FALSE(std::filesystem::exists(image));
    }

    // A directory and a relative path are each refused with their own error.
    EXPECT_EQ(FormatExt2Volume(m_dir.c_str(), 0), 1);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_EQ(FormatExt2Volume("relative.img", 0), 1);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Ext2FormatRun, AnImageInUseIsRefusedAndLeftUntouched) {
    const std::string image = Path("attached.img");
    MakeImage(image, 2 << 20, 0x5C);
    // whoever has the image attached holds an exclusive lock on it
    const int holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // Another descriptor holds an exclusive flock, which the formatter reports as a sharing
    // violation.
    EXPECT_EQ(FormatExt2Volume(image.c_str(), 0), 1);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ::close(holder);
    EXPECT_EQ(ReadImage(image, 0, 2 << 20), std::vector<std::uint8_t>(2 << 20, 0x5C));
    // Once the lock is released the same image formats, so the refusal came from the lock alone.
    EXPECT_EQ(FormatExt2Volume(image.c_str(), 0), 0);
}

TEST_F(Ext2FormatRun, AnUnwritableImageIsRefusedAndLeftUntouched) {
    const std::string image = Path("readonly.img");
    MakeImage(image, 2 << 20, 0x3D);
    bool immutable = false;
    // Mode 0400 does not stop root, so as root the file is made immutable instead. Where that is
    // refused, the test is skipped.
    if (::geteuid() == 0) {
        immutable = SetImmutable(image, true);
        if (!immutable)
            GTEST_SKIP() << "running as root where files cannot be made immutable";
    } else {
        ASSERT_EQ(::chmod(image.c_str(), 0400), 0);
    }
    EXPECT_EQ(FormatExt2Volume(image.c_str(), 0), 1);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The flag is cleared so that TearDown can remove the file.
    if (immutable)
        SetImmutable(image, false);
    EXPECT_EQ(ReadImage(image, 0, 2 << 20), std::vector<std::uint8_t>(2 << 20, 0x3D));
}

TEST_F(Ext2FormatRun, BlocksOutsideTheRecordsKeepWhatTheFileHeld) {
    // a 2 MiB image filled with a pattern, formatted at the size it has
    const std::string image = Path("filled.img");
    MakeImage(image, 2 << 20, 0xA5);
    ASSERT_EQ(FormatExt2Volume(image.c_str(), 0), 0);
    const Ext2Superblock sb = ReadRecord<Ext2Superblock>(image, 1024);
    EXPECT_EQ(sb.s_blocks_count, 2048u);
    // A 2 << 20 byte image at size 0 gives 2048 blocks. Its 2048 inodes take 2048 * 128 / 1024 =
    // 256 table blocks.
    EXPECT_EQ(sb.s_inodes_per_group, 2048u);
    // r = 261: superblock at 1, descriptors at 2, bitmaps at 3 and 4, and the table at 5 to 260.
    const ULONG r = 1 + 256 + 4; // D + T + 4
    const std::vector<std::uint8_t> zeros(1024, 0), pattern(1024, 0xA5);
    EXPECT_EQ(ReadBlock(image, 0), zeros);
    // the inode table: zero past the blocks that hold inodes 1, 2 and 11
    EXPECT_EQ(ReadImage(image, 5 * 1024 + 3 * 128, 1024 - 3 * 128),
              std::vector<std::uint8_t>(1024 - 3 * 128, 0));
    for (ULONG b = 7; b < 5 + 256; ++b)
        ASSERT_EQ(ReadBlock(image, b), zeros) << b;
    // r + 18 lies just past the 18 blocks of the root and lost+found. It keeps the pattern, so
    // free blocks are not cleared.
    EXPECT_EQ(ReadBlock(image, r + 18), pattern);
    // Block 1983 is the last block before the cleared tail. 2048 is a multiple of 64, so the tail
    // is blocks 1984 to 2047.
    EXPECT_EQ(ReadBlock(image, 1983), pattern);
    // the last 64 to 127 blocks are cleared
    for (ULONG b = 1984; b < 2048; ++b)
        ASSERT_EQ(ReadBlock(image, b), zeros) << b;
}

TEST_F(Ext2FormatRun, ABsdDiskLabelInTheBootBlockIsKept) {
    const std::string image = Path("labelled.img");
    MakeImage(image, 2 << 20, 0x77);
    const std::uint32_t magic = 0x82564557;
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    // Writes the 32-bit value at byte 64 of block 0.
    ASSERT_EQ(::pwrite(fd, &magic, 4, 64), 4);
    ::close(fd);
    ASSERT_EQ(FormatExt2Volume(image.c_str(), 0), 0);
    auto boot = ReadBlock(image, 0);
    EXPECT_EQ(std::memcmp(boot.data() + 64, &magic, 4), 0);
    // With the 4 label bytes removed, the other 1020 bytes still hold 0x77. Block 0 is left whole
    // here, unlike the zeroed block 0 in the filled-image test.
    boot.erase(boot.begin() + 64, boot.begin() + 68);
    EXPECT_EQ(boot, std::vector<std::uint8_t>(1020, 0x77));
    EXPECT_EQ(MagicAt1024(image), 0xEF53);
}

TEST_F(Ext2FormatRun, ADeviceIsLockedWhileFormattedAndDismountedAfter) {
    auto state = UseFake(4 << 20, true);
    // An NT-style device path on a fake marked as a device. Size 0 means the whole device.
    ASSERT_EQ(FormatExt2Volume("\\??\\C:\\dev\\sdz1", 0), 0);
    ASSERT_GE(state->Ops.size(), 3u);
    EXPECT_EQ(state->Ops.front().Kind, 'L');
    EXPECT_EQ(state->Ops.back().Kind, 'D');
    EXPECT_TRUE(state->OpsOf('U').empty());
    Ext2Superblock sb;
    state->Load(1024, reinterpret_cast<std::uint8_t*>(&sb), sizeof sb);
    EXPECT_EQ(sb.s_magic, 0xEF53);
    // 4 << 20 bytes is 4096 blocks of 1024.
    EXPECT_EQ(sb.s_blocks_count, 4096u); // the whole device

    // a failed format unlocks what it locked
    state = UseFake(4 << 20, true);
    EXPECT_EQ(FormatExt2Volume("\\??\\C:\\dev\\sdz1", 0, {}, [] { return true; }), 1);
    EXPECT_EQ(state->Ops.front().Kind, 'L');
    EXPECT_EQ(state->Ops.back().Kind, 'U');
    EXPECT_TRUE(state->OpsOf('D').empty());
}

TEST_F(Ext2FormatRun, AWriteThatFailsFailsTheFormatWithItsError) {
    auto state = UseFake(10 * kMb);
    // the primary superblock is written last but one
    state->FailWrite = [](std::uint64_t offset, std::uint64_t length) {
        return offset == 1024 && length == 1024 ? STATUS_DISK_FULL : STATUS_SUCCESS;
    };
    EXPECT_EQ(FormatExt2Volume("/images/drive.img", 10000), 1);
    // STATUS_DISK_FULL from the volume surfaces as ERROR_DISK_FULL.
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_TRUE(state->OpsOf('F').empty());
}
