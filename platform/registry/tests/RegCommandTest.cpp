// kestrune-reg run as a program, the way users, tests and the demo use it.
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct Result {
    int exit;
    std::string out;
    std::string err;
};

class RegCommandTest : public ::testing::Test {
protected:
    // env: one "NAME=value" for the program, or empty.
    Result Run(const std::vector<std::string>& args, const std::string& env = "") {
        const char* bin = std::getenv("KESTRUNE_BIN_DIR");
        std::vector<std::string> argv{std::string(bin ? bin : ".") + "/kestrune-reg"};
        argv.insert(argv.end(), args.begin(), args.end());
        kestrune::process::RunOptions options;
        options.captureOut = true;
        options.captureErr = true;
        if (!env.empty())
            options.spawn.env = {env};
        const auto run = kestrune::process::RunProgram(argv, options);
        return {run.exitCode, run.out, run.err};
    }
    kestrune::paths::testing::TempRoot root_;
};

TEST_F(RegCommandTest, EveryTypeRoundTripsInBothHives) {
    for (std::string hive : {"HKCU", "HKLM", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
        const std::string key = hive + "\\Software\\Kestrune\\mobile";
        ASSERT_EQ(Run({"add", key, "SyncTime", "REG_DWORD", "4"}).exit, 0) << hive;
        ASSERT_EQ(Run({"add", key, "LockRefresh", "REG_DWORD", "0x1D4C0"}).exit, 0);
        ASSERT_EQ(Run({"add", key, "Big", "REG_QWORD", "18446744073709551615"}).exit, 0);
        ASSERT_EQ(Run({"add", key, "Image", "REG_SZ", "/home/ü/a b.img"}).exit, 0);
        ASSERT_EQ(Run({"add", key, "Blob", "REG_BINARY", "00FFa5"}).exit, 0);
        ASSERT_EQ(Run({"add", key, "None", "REG_BINARY", ""}).exit, 0);
        const Result r = Run({"query", key});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, "Big\tREG_QWORD\t0xffffffffffffffff\n"
                         "Blob\tREG_BINARY\t00ffa5\n"
                         "Image\tREG_SZ\t/home/ü/a b.img\n"
                         "LockRefresh\tREG_DWORD\t0x1d4c0\n"
                         "None\tREG_BINARY\t\n"
                         "SyncTime\tREG_DWORD\t0x4\n")
            << hive;
        EXPECT_EQ(Run({"delete", key, "Big"}).exit, 0);
        EXPECT_EQ(Run({"query", key, "Big"}).exit, 1);
    }
}

TEST_F(RegCommandTest, NamesAreCaseInsensitive) {
    ASSERT_EQ(Run({"add", "HKCU\\Software\\Kestrune\\mobile", "Drive", "REG_SZ", "K"}).exit, 0);
    const Result r = Run({"query", "HKCU\\SOFTWARE\\KESTRUNE\\Mobile", "Drive"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "Drive\tREG_SZ\tK\n");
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
    ASSERT_EQ(Run({"add", key, "SyncTime", "REG_DWORD", "1"}).exit, 0);
    ASSERT_EQ(Run({"add", "HKCU\\Software\\Kestrune\\mobile\\sub", "x", "REG_DWORD", "1"}).exit, 0);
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
    for (const auto& c : cases) {
        const Result r = Run(c.args, c.env);
        EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("kestrune-reg: ", 0), 0u) << r.err;
    }
    // Nothing refused was written: HKCU\x was never created.
    EXPECT_EQ(Run({"query", "HKCU\\x"}).exit, 1);
    EXPECT_EQ(Run({"query", key, "SyncTime"}).out, "SyncTime\tREG_DWORD\t0x1\n");
}

} // namespace
