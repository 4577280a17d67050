/*
 * Tests the version-information readers against real files. These are the test program itself,
 * files that carry no block (missing, text, truncated, empty, a directory, a system binary), and a
 * copy of the program whose embedded block claims a longer length than its section. Each test that
 * makes a temporary directory removes it at the end.
 */
#include "platform/version/ElfSection.h"
#include "platform/paths/ProgramPath.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/version/VersionApi.h"
#include "platform/win/Win32Error.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrune;

namespace {

std::string TempDir() {
    return paths::testing::MakeTempDir("ver");
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

// This test program carries a version block of its own (see CMakeLists.txt).
TEST(VersionApi, ReadsTheBlockEmbeddedInThisProgram) {
    // Starts nonzero so the check below shows that the size call sets it to zero.
    DWORD handle = 77;
    const DWORD size = GetFileVersionInfoSize(paths::ProgramFile(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfo(paths::ProgramFile(), 0, size, block.data()));
    std::string s;
    ASSERT_TRUE(VerQueryString(block.data(), "\\StringFileInfo\\040904B0\\OriginalFileName", s));
    EXPECT_EQ(s, "version_platform_tests");
    ASSERT_TRUE(VerQueryString(block.data(), "\\StringFileInfo\\040904B0\\Comments", s));
    EXPECT_EQ(s, "embedded by the build");

    // A buffer one byte short of the reported size must fail and leave ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(GetFileVersionInfo(paths::ProgramFile(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(VersionApi, FilesWithoutABlockReportWhy) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string self = ReadFile(paths::ProgramFile());
    WriteFile(dir + "/text.txt", "not a program\n");
    // The first 200 bytes keep this program's ELF header, but the section headers it points to are
    // cut off.
    WriteFile(dir + "/cut.elf", self.substr(0, 200)); // headers point past the end
    WriteFile(dir + "/empty", "");

    struct Case {
        std::string path;
        DWORD error;
    };
    const Case cases[] = {
        {dir + "/missing.so", ERROR_FILE_NOT_FOUND},
        {dir + "/text.txt", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {dir + "/cut.elf", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {dir + "/empty", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {dir, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"/usr/bin/true", ERROR_RESOURCE_TYPE_NOT_FOUND}, // an ELF file without a block
    };
    for (const Case& c : cases) {
        // Cleared before each case so the checked error comes from this case's size call, not from
        // an earlier one.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSize(c.path, nullptr), 0u) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        std::uint8_t buf[64];
        EXPECT_FALSE(GetFileVersionInfo(c.path, 0, sizeof buf, buf)) << c.path;
    }
    std::filesystem::remove_all(dir);
}

// A section whose block states a length beyond the section is refused
// rather than read past its end.
TEST(VersionApi, BlockLongerThanItsSectionIsRefused) {
    const std::string dir = TempDir();
    std::string self = ReadFile(paths::ProgramFile());
    std::vector<std::uint8_t> section;
    DWORD error = 0;
    ASSERT_EQ(version::ReadElfSection(paths::ProgramFile(), kVersionSectionName, section, error),
              version::SectionResult::Found);
    // Locates the section inside the file by searching for its first 64 bytes, which takes for
    // granted that the section holds at least 64 bytes.
    const auto at = self.find(std::string(section.begin(), section.begin() + 64));
    ASSERT_NE(at, std::string::npos);
    // Overwrites the block's first word, its little-endian length, with 0xFFFC, far beyond the
    // section's real size.
    self[at] = static_cast<char>(0xFC);
    self[at + 1] = static_cast<char>(0xFF);
    WriteFile(dir + "/long", self);
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSize(dir + "/long", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    std::filesystem::remove_all(dir);
}
