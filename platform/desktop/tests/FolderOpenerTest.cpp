// A folder goes to the desktop's default handler for folders (a recorder
// standing in for the file manager, named in mimeapps.list as desktops name
// theirs), and a desktop without one says why nothing was started. Each
// test runs in a process of its own: GIO reads the desktop's entries once.
#include "platform/desktop/FolderOpener.h"

#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

class FolderOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A desktop of the test's own: no entry of the machine is seen.
        for (const char* variable : {"XDG_DATA_HOME", "XDG_DATA_DIRS"})
            setenv(variable, (root_.path() + "/data").c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            setenv(variable, (root_.path() + "/config").c_str(), 1);
        setenv("HOME", root_.path().c_str(), 1);
        std::filesystem::create_directories(root_.path() + "/data/applications");
        std::filesystem::create_directories(root_.path() + "/config");
        folder_ = root_.path() + "/drive/My Phone";
        std::filesystem::create_directories(folder_);
    }

    // The file manager: an entry for folders that writes down what it was
    // given, named the default in mimeapps.list.
    void InstallFileManager() {
        const std::string recorder = root_.path() + "/record";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << Recorded()
                                << ".tmp' && mv '" << Recorded() << ".tmp' '" << Recorded()
                                << "'\n";
        ::chmod(recorder.c_str(), 0755);
        std::ofstream(root_.path() + "/data/applications/files.desktop")
            << "[Desktop Entry]\nType=Application\nName=Files\nExec=" << recorder
            << " %f\nMimeType=inode/directory;\n";
        std::ofstream(root_.path() + "/config/mimeapps.list")
            << "[Default Applications]\ninode/directory=files.desktop\n";
    }

    std::string Recorded() const { return root_.path() + "/recorded"; }

    // What OpenFolder settled with (its failure text), within a bound.
    std::string Open(const std::string& path) {
        auto settled = std::make_shared<std::promise<std::string>>();
        auto result = settled->get_future();
        desktop::OpenFolder(path,
                            [settled](const std::string& failure) { settled->set_value(failure); });
        EXPECT_EQ(result.wait_for(30s), std::future_status::ready) << "never settled";
        return result.valid() ? result.get() : "never settled";
    }

    paths::testing::TempRoot root_;
    std::string folder_;
};

TEST_F(FolderOpenerTest, TheDesktopsFileManagerForFoldersIsShownTheFolder) {
    InstallFileManager();
    EXPECT_EQ(Open(folder_), "");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(Recorded()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::ifstream in(Recorded());
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), folder_ + "\n");
}

TEST_F(FolderOpenerTest, WithoutAFileManagerItSaysWhy) {
    EXPECT_NE(Open(folder_), "");
    EXPECT_FALSE(std::filesystem::exists(Recorded()));
}

TEST(FolderOpenerDisplay, EitherKindOfDisplayCounts) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(desktop::HasDisplay());
    setenv("DISPLAY", "", 1);
    EXPECT_FALSE(desktop::HasDisplay());
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_TRUE(desktop::HasDisplay());
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":0", 1);
    EXPECT_TRUE(desktop::HasDisplay());
    unsetenv("DISPLAY");
}

} // namespace
