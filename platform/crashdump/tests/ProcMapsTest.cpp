/*
 * Tests MapsCursor, which steps through text laid out like /proc/<pid>/maps one line at a time
 * into MapsLine records, and SameFile, which compares two such lines. The first test checks hex
 * addresses and offsets, permission flags, device, inode, paths containing spaces, and empty or
 * bracketed paths. The second test checks that lines with a bad range, a bad field or no final
 * newline are skipped while a good line among them still comes through.
 */
#include "platform/crashdump/ProcMaps.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrune::crashdump;

namespace {

std::vector<MapsLine> ParseAll(const std::string& text) {
    std::vector<MapsLine> lines;
    MapsCursor cursor(text.data(), text.size());
    MapsLine line;
    // Next fills line and returns false once no further valid line remains.
    while (cursor.Next(line))
        lines.push_back(line);
    return lines;
}

std::string PathOf(const MapsLine& l) {
    // The path is a pointer plus a length, so it is copied by its length.
    return std::string(l.path, l.pathLength);
}

} // namespace

TEST(ProcMaps, ReadsFieldsAndPaths) {
    const std::string text =
        "55d0c0a00000-55d0c0a02000 r--p 00000000 08:01 1234                       /usr/bin/cat\n"
        "55d0c0a02000-55d0c0a07000 r-xp 00002000 08:01 1234                       /usr/bin/cat\n"
        "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n"
        "7f0000001000-7f0000002000 r--s 00000000 fd:02 99   /tmp/a file with spaces (deleted)\n"
        "7ffd0000-7ffd1000 rw-p 00000000 00:00 0                          [stack]\n";
    const auto lines = ParseAll(text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].start, 0x55d0c0a00000u);
    EXPECT_EQ(lines[0].end, 0x55d0c0a02000u);
    EXPECT_TRUE(lines[0].readable);
    EXPECT_FALSE(lines[0].executable);
    EXPECT_TRUE(lines[1].executable);
    EXPECT_EQ(lines[1].offset, 0x2000u);
    EXPECT_EQ(lines[1].devMajor, 8u);
    EXPECT_EQ(lines[1].inode, 1234u);
    EXPECT_EQ(PathOf(lines[0]), "/usr/bin/cat");
    EXPECT_TRUE(SameFile(lines[0], lines[1]));
    EXPECT_EQ(PathOf(lines[2]), "");
    EXPECT_EQ(PathOf(lines[3]), "/tmp/a file with spaces (deleted)");
    EXPECT_EQ(lines[3].devMajor, 0xfdu);
    EXPECT_FALSE(SameFile(lines[0], lines[3]));
    EXPECT_EQ(PathOf(lines[4]), "[stack]");
}

TEST(ProcMaps, SkipsMalformedLinesAndACutLastLine) {
    // The last line is well formed but has no newline, as a read cut off by a full buffer would
    // leave it, so it is dropped. "1000-0800" ends below its start, and "zz" is not a hex offset.
    const std::string text = "garbage\n"
                             "1000-0800 r--p 00000000 00:00 0 backwards\n"
                             "1000-2000 r--p zz 00:00 0 /bad/offset\n"
                             "3000-4000 r-xp 00000000 00:00 0 /good\n"
                             "5000-6000 r--p 00000000 00:00 0 /cut-by-a-full-buff";
    const auto lines = ParseAll(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(PathOf(lines[0]), "/good");
}
