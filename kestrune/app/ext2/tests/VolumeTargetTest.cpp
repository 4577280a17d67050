/*
 * Tests the ext2 volume target's sector-aligned reads and writes, its block zeroing and sector
 * zapping, its NT-name conversion and time and UUID helpers, all against a FakeVolume that logs
 * each operation. Each test builds a Target whose FakeState is shared with the FakeVolume. The
 * test can seed bytes with Store, read them back with Load, and compare the Ops log of read ('R'),
 * write ('W') and zero-range ('Z') entries with the offsets and lengths expected.
 */
#include "kestrune/app/ext2/VolumeTarget.h"
#include "kestrune/app/ext2/testing/FakeVolume.h"
#include "platform/win/FileTime.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::ext2;
using namespace kestrune::ext2::testing;

namespace {

// Format context on a fake volume of size bytes (1 << 20, 1,048,576, unless given), with
// 1,024-byte blocks and 512-byte sectors.
struct Target {
    // Shared with the FakeVolume, so the test sees every operation the volume takes and the bytes
    // it holds.
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    Ext2FormatContext ctx;

    explicit Target(std::uint64_t size = 1 << 20) {
        state->Size = size;
        ctx.Target = std::make_unique<FakeVolume>(state);
        ctx.BlockSize = 1024;
        ctx.Geometry.BytesPerSector = 512;
    }
};

} // namespace

TEST(VolumeTarget, PartialSectorsAreReadBeforeTheyAreWritten) {
    Target t;
    std::vector<std::uint8_t> sector(512, 0x11);
    t.state->Store(5120, sector.data(), 512);

    // a 128-byte inode inside the sector at 5,120
    std::vector<std::uint8_t> inode(128, 0x22);
    // 5,248 is 128 bytes into the sector at 5,120 (10 × 512), so bytes 128 to 255 change. The
    // whole sector is read, patched and written back, and its other bytes keep 0x11.
    ASSERT_EQ(WriteSectors(t.ctx, 5248, 128, inode.data()), STATUS_SUCCESS);
    EXPECT_EQ(t.state->Ops, (std::vector<FakeOp>{{'R', 5120, 512}, {'W', 5120, 512}}));
    std::vector<std::uint8_t> back(512);
    t.state->Load(5120, back.data(), 512);
    EXPECT_EQ(back[127], 0x11);
    EXPECT_EQ(back[128], 0x22);
    EXPECT_EQ(back[255], 0x22);
    EXPECT_EQ(back[256], 0x11);

    // a range across a sector boundary touches both sectors
    t.state->Ops.clear();
    // Bytes 1,000 to 1,099 start in the sector at 512 and end in the one at 1,024, so both sectors
    // (512 to 1,535) are read and written as one 1,024-byte range.
    ASSERT_EQ(WriteSectors(t.ctx, 1000, 100, inode.data()), STATUS_SUCCESS);
    EXPECT_EQ(t.state->Ops, (std::vector<FakeOp>{{'R', 512, 1024}, {'W', 512, 1024}}));

    // whole aligned sectors (a block, the superblock at 1,024) go out directly
    t.state->Ops.clear();
    std::vector<std::uint8_t> block(1024, 0x33);
    ASSERT_EQ(WriteSectors(t.ctx, 1024, 1024, block.data()), STATUS_SUCCESS);
    EXPECT_EQ(t.state->Ops, (std::vector<FakeOp>{{'W', 1024, 1024}}));

    // reads cover whole sectors and hand out the bytes asked for
    t.state->Ops.clear();
    std::vector<std::uint8_t> part(128);
    ASSERT_EQ(ReadSectors(t.ctx, 5248, 128, part.data()), STATUS_SUCCESS);
    EXPECT_EQ(t.state->Ops, (std::vector<FakeOp>{{'R', 5120, 512}}));
    EXPECT_EQ(part, inode);
}

// The 16 bytes at 4,090 run past the 4,096-byte volume. The read of the sector at 4,096 fails, and
// the write never happens.
TEST(VolumeTarget, AFailingReadEndsAPartialWrite) {
    Target t(4096);
    std::vector<std::uint8_t> data(16, 1);
    EXPECT_EQ(WriteSectors(t.ctx, 4090, 16, data.data()), STATUS_END_OF_FILE);
    EXPECT_TRUE(t.state->OpsOf('W').empty());
}

TEST(VolumeTarget, ZeroBlocksWritesEightBlocksAtATime) {
    Target t;
    ULONG failedBlock = 0, failedCount = 0;
    // Block 100 at 1,024 bytes per block starts at 102,400. The 13 blocks go out as 8 (8,192
    // bytes) and then 5 (5,120 bytes at 110,592).
    ASSERT_TRUE(Ext2ZeroBlocks(t.ctx, 100, 13, &failedBlock, &failedCount));
    EXPECT_EQ(t.state->Ops, (std::vector<FakeOp>{{'W', 102400, 8192}, {'W', 110592, 5120}}));
    // the buffer is kept for the next call until released
    EXPECT_EQ(t.ctx.ZeroBuffer.size(), 8192u);
    Ext2ReleaseZeroBuffer(t.ctx);
    EXPECT_TRUE(t.ctx.ZeroBuffer.empty());
}

TEST(VolumeTarget, ZeroBlocksUsesTheTargetsZeroRangeWhenItHasOne) {
    Target t;
    t.state->ZeroRangeSupported = true;
    ASSERT_TRUE(Ext2ZeroBlocks(t.ctx, 100, 13, nullptr, nullptr));
    // One zero-range call covers all 13 blocks, 13 × 1,024 = 13,312 bytes, and no data is written.
    EXPECT_EQ(t.state->Ops, (std::vector<FakeOp>{{'Z', 102400, 13312}}));
}

TEST(VolumeTarget, ZeroBlocksReportsTheChunkThatFailed) {
    Target t;
    // Any write at or after 110,592 (block 108) fails.
    t.state->FailWrite = [](std::uint64_t offset, std::uint64_t) {
        return offset >= 110592 ? STATUS_DISK_FULL : STATUS_SUCCESS;
    };
    ULONG failedBlock = 0, failedCount = 0;
    // Twenty blocks from 100 go out as 100–107, which succeeds, and then 108–115, which fails.
    // That failing chunk is reported as block 108 with a count of 8, and the disk-full status is
    // kept in the context.
    EXPECT_FALSE(Ext2ZeroBlocks(t.ctx, 100, 20, &failedBlock, &failedCount));
    EXPECT_EQ(failedBlock, 108u);
    EXPECT_EQ(failedCount, 8u);
    EXPECT_EQ(t.ctx.Status, STATUS_DISK_FULL);
}

TEST(VolumeTarget, ZapSectorsSparesABsdDiskLabel) {
    // The same 4-byte value in both byte orders, placed at offset 64 of sector 0.
    for (std::uint32_t magic : {0x82564557u, 0x57455682u}) {
        Target t;
        std::vector<std::uint8_t> sector0(512, 0x44);
        std::memcpy(sector0.data() + 64, &magic, 4);
        t.state->Store(0, sector0.data(), 512);
        t.state->Ops.clear();
        EXPECT_TRUE(Ext2ZapSectors(t.ctx, 0, 2));
        EXPECT_TRUE(t.state->OpsOf('W').empty()) << std::hex << magic;
    }

    Target t;
    std::vector<std::uint8_t> sector0(1024, 0x44);
    t.state->Store(0, sector0.data(), 1024);
    t.state->Ops.clear();
    // Without the value, sectors 0 and 1 are overwritten with zeros in one 1,024-byte write.
    EXPECT_TRUE(Ext2ZapSectors(t.ctx, 0, 2));
    EXPECT_EQ(t.state->OpsOf('W'), (std::vector<FakeOp>{{'W', 0, 1024}}));
    t.state->Load(0, sector0.data(), 1024);
    EXPECT_EQ(sector0, std::vector<std::uint8_t>(1024, 0));

    // later sectors are zapped without looking, and a failing write is no failure
    t.state->Ops.clear();
    t.state->FailWrite = [](std::uint64_t, std::uint64_t) { return STATUS_IO_DEVICE_ERROR; };
    // Sectors 2 to 7 (6 × 512 = 3,072 bytes from 1,024) are written without a read first. The
    // write fails on the fake, yet the call still returns true.
    EXPECT_TRUE(Ext2ZapSectors(t.ctx, 2, 6));
    EXPECT_EQ(t.state->Ops, (std::vector<FakeOp>{{'W', 1024, 3072}}));
}

TEST(VolumeTarget, PathsBecomeNtNamesBeforeTheyAreOpened) {
    std::vector<std::string> opened;
    // Records each name the opener receives instead of opening a real volume.
    SetVolumeOpener([&](const std::string& name, std::unique_ptr<volume::IVolumeHandle>& h) {
        opened.push_back(name);
        auto state = std::make_shared<FakeState>();
        h = std::make_unique<FakeVolume>(state);
        return STATUS_SUCCESS;
    });
    Ext2FormatContext ctx;
    EXPECT_EQ(OpenVolumeTarget(ctx, "C:\\data\\drive.img"), STATUS_SUCCESS);
    EXPECT_EQ(OpenVolumeTarget(ctx, "\\??\\C:\\data\\drive.img"), STATUS_SUCCESS);
    EXPECT_EQ(OpenVolumeTarget(ctx, "/data/drive.img"), STATUS_SUCCESS);
    EXPECT_NE(ctx.Target, nullptr);
    EXPECT_EQ(CloseVolumeTarget(ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx.Target, nullptr);

    // an NT name has at most 255 characters, prefix included
    const std::string fits = "C:\\" + std::string(255 - 12 - 3, 'a');
    EXPECT_EQ(OpenVolumeTarget(ctx, fits.c_str()), STATUS_SUCCESS);
    const std::string tooLong = fits + "a";
    EXPECT_EQ(OpenVolumeTarget(ctx, tooLong.c_str()), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(OpenVolumeTarget(ctx, "C:\\bad\xff.img"), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(OpenVolumeTarget(ctx, ""), STATUS_OBJECT_NAME_INVALID);
    SetVolumeOpener({});

    // Only drive-letter paths get the "\DosDevices\" prefix. A name already in NT form and a POSIX
    // path are passed through unchanged, and rejected names never reach the opener.
    EXPECT_EQ(opened, (std::vector<std::string>{"\\DosDevices\\C:\\data\\drive.img",
                                                "\\??\\C:\\data\\drive.img", "/data/drive.img",
                                                "\\DosDevices\\" + fits}));
}

TEST(VolumeTarget, SystemTimeToSeconds) {
    // The conversion counts from the file-time Unix epoch in whole seconds. 9,999,999 extra ticks
    // fall short of a second and are dropped. Times before the epoch, or 2^32 seconds or more
    // after it, give 0.
    EXPECT_EQ(Ext2TimeToSeconds(kFileTimeUnixEpoch), 0u);
    EXPECT_EQ(
        Ext2TimeToSeconds(kFileTimeUnixEpoch + 1709622489LL * kFileTimeTicksPerSecond + 9999999),
        1709622489u);
    EXPECT_EQ(Ext2TimeToSeconds(kFileTimeUnixEpoch - 1), 0u);
    EXPECT_EQ(Ext2TimeToSeconds(kFileTimeUnixEpoch + 0x100000000LL * kFileTimeTicksPerSecond), 0u);
    const ULONG now = Ext2TimeToSeconds(QuerySystemTime());
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(::time(nullptr)), 2.0);
}

TEST(VolumeTarget, VolumeUuidsAreRandom) {
    GUID a, b;
    CreateVolumeUuid(&a);
    CreateVolumeUuid(&b);
    EXPECT_NE(a, b);
    // The top four bits of Data3 hold the UUID version.
    EXPECT_EQ(a.Data3 >> 12, 4); // version 4
}
