// Reads formatted images back with the e2fsprogs tools: the checker must
// find nothing to mend, and the listings must show the layout of each size.
#include "kestrune/app/ext2/Ext2Formatter.h"
#include "kestrune/app/ext2/testing/ImageFile.h"
#include "kestrune/app/ext2/testing/TestDir.h"
#include "platform/process/Spawn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::ext2;
using namespace kestrune::ext2::testing;

namespace {

// The same 1,024,000-byte unit, so row.mb * 1000 is the size in KiB.
constexpr std::uint64_t kMb = 1024000;

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

// Tries the three directories in order and returns empty when none holds an executable of that
// name.
std::string FindTool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        const std::string p = dir + name;
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

// Runs a tool with its arguments (no shell), stdout and stderr captured,
// and waits for that process.
ToolRun RunTool(const std::string& tool, std::vector<std::string> args) {
    ToolRun run;
    const std::string path = FindTool(tool);
    // exitCode stays -1, so a missing tool fails the exit-code checks and shows this message.
    if (path.empty()) {
        run.output = tool + " not found";
        return run;
    }
    // The resolved path becomes the first argument.
    args.insert(args.begin(), path);
    process::RunOptions options;
    options.captureOut = true;
    options.errToOut = true;
    const process::RunResult result = process::RunProgram(args, options);
    run.output = result.out;
    run.exitCode = result.exitCode;
    return run;
}

// The value of "Name:   value" in a dumpe2fs header listing.
std::string Field(const std::string& listing, const std::string& name) {
    // Multiline mode makes ^ and $ match at each line. The capture is what follows the colon and
    // any blanks.
    const std::regex re("^" + name + ":[ \\t]*(.*)$", std::regex::multiline);
    std::smatch m;
    // "<missing>" gives a failed comparison a value that no real field holds.
    return std::regex_search(listing, m, re) ? m[1].str() : std::string("<missing>");
}

class Ext2Tools : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped when any of the three tools is absent. m_dir is only made after this
        // check, so TearDown tests it for empty.
        if (FindTool("e2fsck").empty() || FindTool("dumpe2fs").empty() ||
            FindTool("debugfs").empty())
            GTEST_SKIP() << "e2fsprogs is not installed";
        m_dir = MakeTestDir();
    }
    void TearDown() override {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path m_dir;
};

} // namespace

struct SizeRow {
    const char* name;
    ULONG mb;
    // r is the first data block, as 967 is for 100 Mb.
    ULONG blocks, inodes, perGroup, reserved, freeBlocks, freeInodes, r;
};

// The figures every offered image size must show; one test per size, so
// the sizes are checked side by side.
const SizeRow kSizes[] = {
    {"100Mb", 100, 100000, 100048, 7696, 5000, 87437, 100037, 967},
    {"300Mb", 300, 300000, 300144, 8112, 15000, 262365, 300133, 1020},
    {"500Mb", 500, 499713, 499712, 8192, 25000, 437081, 499701, 1030},
    {"1Gb", 1000, 999425, 999424, 8192, 50000, 874184, 999413, 1032},
    {"2Gb", 2000, 2000000, 2001160, 8168, 100000, 1749238, 2001149, 1033},
    {"4Gb", 4000, 4000000, 4001976, 8184, 200000, 3498535, 4001965, 1043},
};

// Prints only the name, so failure messages show the size rather than raw bytes.
void PrintTo(const SizeRow& row, std::ostream* os) {
    *os << row.name;
}

class Ext2ToolsSize : public Ext2Tools, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(Ext2ToolsSize, ChecksCleanAndListsItsLayout) {
    const SizeRow& row = GetParam();
    const std::string image = (m_dir / "drive.img").string();
    MakeImage(image, row.mb * kMb);
    ASSERT_EQ(FormatExt2Volume(image.c_str(), row.mb * 1000), 0);

    // -f forces a full check even though the state is clean, and -n opens the image read-only and
    // answers no. Exit 0 means nothing was found to mend.
    const ToolRun check = RunTool("e2fsck", {"-fn", image});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    const ToolRun dump = RunTool("dumpe2fs", {"-h", image});
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    EXPECT_EQ(Field(dump.output, "Block count"), std::to_string(row.blocks));
    EXPECT_EQ(Field(dump.output, "Inode count"), std::to_string(row.inodes));
    EXPECT_EQ(Field(dump.output, "Blocks per group"), "8192");
    EXPECT_EQ(Field(dump.output, "Inodes per group"), std::to_string(row.perGroup));
    EXPECT_EQ(Field(dump.output, "Reserved block count"), std::to_string(row.reserved));
    EXPECT_EQ(Field(dump.output, "Free blocks"), std::to_string(row.freeBlocks));
    EXPECT_EQ(Field(dump.output, "Free inodes"), std::to_string(row.freeInodes));
    EXPECT_EQ(Field(dump.output, "Filesystem features"), "filetype sparse_super large_file");
    EXPECT_EQ(Field(dump.output, "Filesystem state"), "clean");
    EXPECT_EQ(Field(dump.output, "First block"), "1");
    EXPECT_EQ(Field(dump.output, "Block size"), "1024");

    const ToolRun list = RunTool("debugfs", {"-R", "ls -l /", image});
    EXPECT_TRUE(std::regex_search(list.output, std::regex("\\b11 +40700 .* lost\\+found")))
        << list.output;
    const ToolRun stat = RunTool("debugfs", {"-R", "stat <11>", image});
    // For 100 Mb this expects "(0-11):968-979, (IND):981, (12):980, (13-15):982-984".
    const ULONG r = row.r;
    char blocks[160];
    std::snprintf(blocks, sizeof blocks, "(0-11):%u-%u, (IND):%u, (12):%u, (13-15):%u-%u", r + 1,
                  r + 12, r + 14, r + 13, r + 15, r + 17);
    EXPECT_NE(stat.output.find(blocks), std::string::npos) << stat.output;

    // Checks again from the superblock copy at block 8193, the start of group 1.
    const ToolRun backup = RunTool("e2fsck", {"-fn", "-b", "8193", "-B", "1024", image});
    EXPECT_EQ(backup.exitCode, 0) << backup.output;
}

INSTANTIATE_TEST_SUITE_P(OfferedSizes, Ext2ToolsSize, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ext2Tools, OddSizesCheckCleanToo) {
    const std::string image = (m_dir / "odd.img").string();
    // Sizes in KiB, formatted at the file's own size: 1024 is the smallest accepted, and the
    // others leave tails of various lengths past whole groups.
    for (std::uint64_t kib : {1024ull, 8300ull, 9300ull, 16500ull, 65537ull}) {
        SCOPED_TRACE(kib);
        MakeImage(image, kib * 1024);
        ASSERT_EQ(FormatExt2Volume(image.c_str(), 0), 0);
        const ToolRun check = RunTool("e2fsck", {"-fn", image});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        std::filesystem::remove(image);
    }
}

// format-image given something that is no image file refuses it with a
// message and never waits: a named pipe nobody reads would hold a plain
// open() for ever.
TEST(FormatImageTool, RefusesWhatIsNoImageFileWithoutWaiting) {
    // The tool is looked up in KESTRUNE_BIN_DIR, or in the current directory when that is unset.
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    const std::string tool = std::string(bin ? bin : ".") + "/format-image";
    if (::access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "format-image was not built";
    const std::string dir = MakeTestDir();
    const std::string pipe = dir + "/pipe";
    // A fifo with no reader: a plain open of it would block.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const char* size : {"1048576", "0"}) {
        process::RunOptions options;
        options.captureOut = true;
        options.captureErr = true;
        // Per the message below, an exit code of -1 means the run hit this timeout.
        options.timeout = std::chrono::seconds(20);
        const auto run = process::RunProgram({tool, pipe, size}, options);
        EXPECT_EQ(run.exitCode, 1) << size << " (-1: it waited)";
        EXPECT_NE(run.err.find("format-image: " + pipe + ": not an image file (a named pipe)"),
                  std::string::npos)
            << run.err;
    }
    // The directory and its fifo are removed only when the loop's expectations ran through.
    std::filesystem::remove_all(dir);
}
