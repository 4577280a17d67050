// kestrune-reg run as a program, the way users, tests and the demo use it.
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Exit code plus captured standard output and standard error of one run.
struct Result {
    int exit;
    std::string out;
    std::string err;
};

class RegCommandTest : public ::testing::Test {
protected:
    // env: one "NAME=value" for the program, or empty.
    Result Run(const std::vector<std::string>& args, const std::string& env = "") {
        // The program is looked for in KESTRUNE_BIN_DIR, or in the current directory when that is
        // unset.
        const char* bin = std::getenv("KESTRUNE_BIN_DIR");
        std::vector<std::string> argv{std::string(bin ? bin : ".") + "/kestrune-reg"};
        argv.insert(argv.end(), args.begin(), args.end());
        kestrune::process::RunOptions options;
        options.captureOut = true;
        options.captureErr = true;
        // The environment entry is set only when one is given.
        if (!env.empty())
            options.spawn.env = {env};
        const auto run = kestrune::process::RunProgram(argv, options);
        return {run.exitCode, run.out, run.err};
    }
    // The fixture is built anew for each test, so each test starts from its own empty root.
    kestrune::paths::testing::TempRoot root_;
};

TEST_F(RegCommandTest, EveryTypeRoundTripsInBothHives) {
    // HKCU and HKEY_CURRENT_USER name the same hive, so later passes rewrite earlier ones. The
    // expected output still holds because every value, including Big deleted at the end of each
    // pass, is added again.
    for (std::string hive : {"HKCU", "HKLM", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
        const std::string key = hive + "\\Software\\Kestrune\\mobile";
        ASSERT_EQ(Run({"add", key, "SyncTime", "REG_DWORD", "4"}).exit, 0) << hive;
        // Hex input is accepted; query prints DWORD and QWORD values in lowercase hex with 0x.
        ASSERT_EQ(Run({"add", key, "LockRefresh", "REG_DWORD", "0x1D4C0"}).exit, 0);
        ASSERT_EQ(Run({"add", key, "Big", "REG_QWORD", "18446744073709551615"}).exit, 0);
        ASSERT_EQ(Run({"add", key, "Image", "REG_SZ", "/home/ü/a b.img"}).exit, 0);
        ASSERT_EQ(Run({"add", key, "Blob", "REG_BINARY", "00FFa5"}).exit, 0);
        // Empty binary data prints as an empty third field.
        ASSERT_EQ(Run({"add", key, "None", "REG_BINARY", ""}).exit, 0);
        const Result r = Run({"query", key});
        EXPECT_EQ(r.exit, 0);
        // One line per value, tab-separated name, type and data, ordered by name.
        EXPECT_EQ(r.out, "Big\tREG_QWORD\t0xffffffffffffffff\n"
                         "Blob\tREG_BINARY\t00ffa5\n"
                         "Image\tREG_SZ\t/home/ü/a b.img\n"
                         "LockRefresh\tREG_DWORD\t0x1d4c0\n"
                         "None\tREG_BINARY\t\n"
                         "SyncTime\tREG_DWORD\t0x4\n")
            << hive;
        EXPECT_EQ(Run({"delete", key, "Big"}).exit, 0);
        // Querying a value just deleted exits 1.
        EXPECT_EQ(Run({"query", key, "Big"}).exit, 1);
    }
}

TEST_F(RegCommandTest, NamesAreCaseInsensitive) {
    ASSERT_EQ(Run({"add", "HKCU\\Software\\Kestrune\\mobile", "Drive", "REG_SZ", "K"}).exit, 0);
    const Result r = Run({"query", "HKCU\\SOFTWARE\\KESTRUNE\\Mobile", "Drive"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "Drive\tREG_SZ\tK\n");
    // Root names and value names ignore case as well.
    EXPECT_EQ(Run({"query", "hkcu\\software\\kestrune\\MOBILE", "DRIVE"}).exit, 0);
}

TEST_F(RegCommandTest, FailuresNameTheWin32Error) {
    struct Case {
        std::vector<std::string> args;
        std::string env;
        int exit;
        std::string error;
    };
    const std::string key = "HKLM\\Software\\Kestrune\\mobile";
    // HKLM gets a value whose survival the last check confirms after the refused read-only writes.
    ASSERT_EQ(Run({"add", key, "SyncTime", "REG_DWORD", "1"}).exit, 0);
    // Giving HKCU\Software\Kestrune a subkey makes its deletion fail with 5.
    ASSERT_EQ(Run({"add", "HKCU\\Software\\Kestrune\\mobile\\sub", "x", "REG_DWORD", "1"}).exit, 0);
    // Exit 1 marks an error returned by the registry; exit 2 marks input the command refuses
    // itself, such as an unknown root, malformed data or wrong arguments. 4294967296 is 2^32, one
    // past the largest DWORD. The REG_SZ case uses bytes that are not valid UTF-8.
    const Case cases[] = {
        {{"add", key, "SyncTime", "REG_DWORD", "2"},
         "KESTRUNE_HKLM_READONLY=1",
         1,
         "ERROR_ACCESS_DENIED (5)"},
        {{"delete", key, "SyncTime"}, "KESTRUNE_HKLM_READONLY=1", 1, "ERROR_ACCESS_DENIED (5)"},
        {{"query", "HKCU\\Software\\Nope"}, "", 1, "ERROR_FILE_NOT_FOUND (2)"},
        {{"query", key, "Nope"}, "", 1, "ERROR_FILE_NOT_FOUND (2)"},
        {{"delete", "HKCU\\Software\\Kestrune"}, "", 1, "ERROR_ACCESS_DENIED (5)"},
        {{"add", "HKCU\\\\x", "n", "REG_DWORD", "1"}, "", 1, "ERROR_BAD_PATHNAME (161)"},
        {{"add", "HKCU\\" + std::string(256, 'k'), "n", "REG_DWORD", "1"},
         "",
         1,
         "ERROR_INVALID_PARAMETER (87)"},
        {{"add", "HKCR\\x", "n", "REG_DWORD", "1"}, "", 2, "ERROR_BAD_PATHNAME (161)"},
        {{"add", "HKCU\\x", "n", "REG_DWORD", "4294967296"}, "", 2, "ERROR_INVALID_PARAMETER (87)"},
        {{"add", "HKCU\\x", "n", "REG_DWORD", "-1"}, "", 2, "ERROR_INVALID_PARAMETER (87)"},
        {{"add", "HKCU\\x", "n", "REG_DWORD", "0x"}, "", 2, "ERROR_INVALID_PARAMETER (87)"},
        {{"add", "HKCU\\x", "n", "REG_BINARY", "abc"}, "", 2, "ERROR_INVALID_PARAMETER (87)"},
        {{"add", "HKCU\\x", "n", "REG_BINARY", "zz"}, "", 2, "ERROR_INVALID_PARAMETER (87)"},
        {{"add", "HKCU\\x", "n", "REG_MULTI_SZ", "a"}, "", 2, "ERROR_INVALID_PARAMETER (87)"},
        {{"add", "HKCU\\x", "n", "REG_SZ", "\xC3\x28"}, "", 2, "ERROR_INVALID_PARAMETER (87)"},
        {{"query"}, "", 2, "ERROR_BAD_ARGUMENTS (160)"},
        {{"frobnicate", key}, "", 2, "ERROR_BAD_ARGUMENTS (160)"},
    };
    // Each failure must name the error with its number on exactly one stderr line that starts with
    // the program's prefix.
    for (const auto& c : cases) {
        const Result r = Run(c.args, c.env);
        EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("kestrune-reg: ", 0), 0u) << r.err;
    }
    // Nothing refused was written: HKCU\x was never created.
    EXPECT_EQ(Run({"query", "HKCU\\x"}).exit, 1);
    // The add refused under KESTRUNE_HKLM_READONLY left the earlier value 1 in place.
    EXPECT_EQ(Run({"query", key, "SyncTime"}).out, "SyncTime\tREG_DWORD\t0x1\n");
}

TEST_F(RegCommandTest, ControlCharactersAreShownAsEscapesSoEveryLineIsOneValue) {
    const std::string key = "HKCU\\Software\\Kestrune\\mobile";
    // Embedded newlines and tabs would otherwise make one value look like several lines.
    ASSERT_EQ(Run({"add", key, "Image", "REG_SZ", "a\nFake\tREG_SZ\tline"}).exit, 0);
    // ESC, CR, DEL and the two-byte control character are all shown as escapes; printable text
    // around them stays as it is.
    ASSERT_EQ(Run({"add", key, "Esc", "REG_SZ", "\x1b[2J\r\x7f\xc2\x9b!"}).exit, 0);
    // Value names are escaped too; "two\nnames" sorts last.
    ASSERT_EQ(Run({"add", key, "two\nnames", "REG_DWORD", "1"}).exit, 0);
    // A backslash in data is printed unchanged, not doubled.
    ASSERT_EQ(Run({"add", key, "Path", "REG_SZ", "C:\\data\\drive.img"}).exit, 0);
    const Result r = Run({"query", key});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "Esc\tREG_SZ\t\\x1b[2J\\r\\x7f\\x9b!\n"
                     "Image\tREG_SZ\ta\\nFake\\tREG_SZ\\tline\n"
                     "Path\tREG_SZ\tC:\\data\\drive.img\n"
                     "two\\nnames\tREG_DWORD\t0x1\n");
    // An error naming outside text stays one line too.
    const Result missing = Run({"query", key, "no\nsuch"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

TEST_F(RegCommandTest, HelpPrintsTheUsageAndAWrongCommandLineIsRefused) {
    // --help alone exits 0 with the usage on stdout and nothing on stderr.
    const Result help = Run({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out.rfind("usage: kestrune-reg add KEY NAME TYPE DATA\n", 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty());
    // No arguments, an unknown option, or --help followed by more arguments all exit 2 with the
    // usage on stderr.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{}, {"--verbose"}, {"--help", "query"}}) {
        const Result r = Run(wrong);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find("usage: kestrune-reg"), std::string::npos) << r.err;
    }
}

// A hive file that is damaged (or is no hive file) is refused as a whole
// and never written.
TEST_F(RegCommandTest, ADamagedHiveIsRefusedAndLeftAsItIs) {
    const std::string key = "HKCU\\Software\\Kestrune\\mobile";
    // Forty subkeys with 100-byte values grow the file past 8192 bytes, so cutting it to 8192
    // still loses data.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(Run({"add", key + "\\k" + std::to_string(i), "V", "REG_SZ",
                       std::string(100, 'a' + i % 26)})
                      .exit,
                  0);
    const std::filesystem::path hive = root_.path() + "/config/hkcu.db";
    // With no WAL file left, all data is in the main file, so copying the .db alone captures the
    // hive.
    ASSERT_FALSE(std::filesystem::exists(hive.string() + "-wal"))
        << "a finished program checkpoints";
    const auto size = std::filesystem::file_size(hive);
    ASSERT_GT(size, 8192u);
    const std::filesystem::path good = root_.path() + "/good.db";
    // The good copy is restored before each case so damage does not pile up between cases.
    std::filesystem::copy_file(hive, good);
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string error;
    };
    const Case cases[] = {
        {"garbage",
         [&] { std::ofstream(hive, std::ios::binary | std::ios::trunc) << std::string(9000, 'x'); },
         "ERROR_REGISTRY_CORRUPT (1015)"},
        {"cut in the middle of a page", [&] { std::filesystem::resize_file(hive, size - 500); },
         "ERROR_REGISTRY_CORRUPT (1015)"},
        {"cut at a page boundary", [&] { std::filesystem::resize_file(hive, 8192); },
         "ERROR_REGISTRY_CORRUPT (1015)"},
        {"a folder",
         [&] {
             std::filesystem::remove(hive);
             std::filesystem::create_directory(hive);
         },
         "ERROR_CANTOPEN (1011)"},
    };
    for (const Case& c : cases) {
        // remove_all is needed because the previous case may have left a directory in the hive's
        // place.
        std::filesystem::remove_all(hive);
        std::filesystem::copy_file(good, hive);
        c.damage();
        const bool folder = std::filesystem::is_directory(hive);
        // The damaged contents are taken after the damage, so the check below shows neither
        // command changed them.
        const std::string before = folder ? std::string() : read(hive);
        // A read and a write must both fail with the same code as RegCheckHive's, whichever comes
        // first.
        const Result query = Run({"query", key + "\\k39"});
        EXPECT_EQ(query.exit, 1) << c.what;
        EXPECT_NE(query.err.find(c.error), std::string::npos) << c.what << ": " << query.err;
        const Result add = Run({"add", key, "SyncTime", "REG_DWORD", "5"});
        EXPECT_EQ(add.exit, 1) << c.what;
        EXPECT_NE(add.err.find(c.error), std::string::npos) << c.what << ": " << add.err;
        if (!folder) {
            EXPECT_EQ(read(hive), before) << c.what << ": the damaged hive was written";
        }
        // A folder in the hive's place is neither removed nor replaced by a new file.
        EXPECT_EQ(std::filesystem::is_directory(hive), folder) << c.what;
    }
}

} // namespace
