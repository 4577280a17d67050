/*
 * Makes an empty folder named after the running test, under KESTRUNE_TEST_TMP or the system temp
 * folder, with the process id added so parallel runs stay apart.
 */
#pragma once
// A fresh folder per test (or per suite) below the build tree's test folder.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace kestrune::ext2::testing {

inline std::filesystem::path MakeTestDir(std::string name = {}) {
    if (name.empty()) {
        // Without a name, this needs a running test to supply one.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name = std::string(info->test_suite_name()) + "-" + info->name();
    }
    for (char& c : name)
        if (c == '/')
            c = '_';
    const char* base = std::getenv("KESTRUNE_TEST_TMP");
    const auto dir =
        std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
        ("ext2-" + name + "-" + std::to_string(::getpid()));
    // Anything left under the same name is removed first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace kestrune::ext2::testing
