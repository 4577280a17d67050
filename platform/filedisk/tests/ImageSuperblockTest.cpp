// What kestrunefd reads of an image for the drive's filter: the range of
// file times its inodes hold, that of a signed 32-bit count of seconds for
// inodes of 128 bytes (kestrune's own images) and none where they are
// larger or no image can be read. Needs mke2fs.
#include "platform/filedisk/daemon/ImageSuperblock.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace kestrune;

TEST(ImageSuperblock, TheTimesAnImageHoldsComeFromTheSizeOfItsInodes) {
    process::RunOptions options;
    options.spawn.searchPath = true;
    if (process::RunProgram({"mke2fs", "-V"}, options).exitCode != 0) {
        GTEST_SKIP() << "no mke2fs";
    }
    const std::string dir = paths::testing::MakeTempDir("imagesb-");
    ASSERT_FALSE(dir.empty());
    const auto image = [&](const std::string& name, const std::string& inodeSize) {
        const std::string path = dir + "/" + name;
        std::ofstream(path).close();
        std::filesystem::resize_file(path, 8 << 20);
        EXPECT_EQ(
            process::RunProgram(
                {"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-I", inodeSize, path}, options)
                .exitCode,
            0);
        return path;
    };
    EXPECT_EQ(filedisk::ImageTimeRange(image("small.img", "128")), fsd::FSD_32BIT_TIMES);
    EXPECT_EQ(filedisk::ImageTimeRange(image("large.img", "256")), std::nullopt);
    std::ofstream(dir + "/none.img") << std::string(4096, 'x');
    EXPECT_EQ(filedisk::ImageTimeRange(dir + "/none.img"), std::nullopt);
    std::filesystem::remove_all(dir);
}
