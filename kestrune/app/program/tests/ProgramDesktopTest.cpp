// kestrune shows the drive's folders through the desktop's file manager for
// folders (a recorder standing in for it, named in a desktop of the test's
// own): the phone's folder when the phone arrives, and again on the tray's
// Open. Where no file manager can be started the log says so; where no
// display is named the arrival starts and says nothing.
#include "kestrune/app/program/testing/InProcessProgram.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "kestrune/app/dialogs/CConsoleLogDlg.h"
#include "kestrune/app/tray/CMainDlg.h"
#include "kestrune/app/tray/TrayCommands.h"
#include "platform/paths/LocalPath.h"
#include "platform/process/testing/WaitUntil.h"

namespace kestrune::program::testing {
namespace {

using namespace std::chrono_literals;
using process::testing::WaitUntil;

class ProgramDesktopTest : public InProcessProgram {
protected:
    void SetUp() override {
        InProcessProgram::SetUp();
        if (skipped_ || HasFatalFailure())
            return;
        // No entry of the machine's desktop is seen.
        const std::string desktop = root_.MakeDir("desktop");
        for (const char* variable : {"XDG_DATA_HOME", "XDG_DATA_DIRS"})
            setenv(variable, (desktop + "/data").c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            setenv(variable, (desktop + "/config").c_str(), 1);
        std::filesystem::create_directories(desktop + "/data/applications");
        std::filesystem::create_directories(desktop + "/config");
        desktop_ = desktop;
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        for (const char* variable :
             {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "DISPLAY"})
            unsetenv(variable);
        InProcessProgram::TearDown();
    }

    // The file manager: it writes down each folder it is given.
    void InstallFileManager() {
        const std::string recorder = desktop_ + "/files";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << Shown() << "'\n";
        ::chmod(recorder.c_str(), 0755);
        std::ofstream(desktop_ + "/data/applications/files.desktop")
            << "[Desktop Entry]\nType=Application\nName=Files\nExec=" << recorder
            << " %f\nMimeType=inode/directory;\n";
        std::ofstream(desktop_ + "/config/mimeapps.list")
            << "[Default Applications]\ninode/directory=files.desktop\n";
    }

    std::string Shown() const { return desktop_ + "/shown"; }
    std::string ShownText() const {
        std::ifstream in(Shown());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The phone's folder in the drive's user view (the folder a user opens;
    // the drive here is a plain folder, so both views are that folder).
    static std::string PhoneFolder() {
        return paths::MapLocalPath(std::string("K:\\") + kPhoneName, paths::DriveView::User).path;
    }

    std::string LogText() {
        std::string text;
        OnGui([&] {
            if (CConsoleLogDlg* log = Main().LogWindow())
                text = log->Text().toStdString();
        });
        return text;
    }
    bool LogSays(const std::string& line) {
        return WaitUntil([&] { return LogText().find(line) != std::string::npos; }, 20s);
    }
    void Open() {
        OnGui([] { Main().OnCommand(tray::ID_FILE_OPEN); });
    }

    std::string desktop_;
};

TEST_F(ProgramDesktopTest, ThePhonesArrivalAndTheTraysOpenShowItsFolder) {
    setenv("DISPLAY", ":99", 1); // named; the file manager here needs none
    InstallFileManager();
    const int code = Run([&] {
        WaitServed();
        EXPECT_TRUE(WaitUntil([&] { return ShownText() == PhoneFolder() + "\n"; }, 30s))
            << ShownText();
        Open();
        EXPECT_TRUE(WaitUntil(
            [&] { return ShownText() == PhoneFolder() + "\n" + PhoneFolder() + "\n"; }, 30s))
            << ShownText();
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ProgramDesktopTest, WithoutAFileManagerTheLogSaysSo) {
    setenv("DISPLAY", ":99", 1);
    const int code = Run([&] {
        WaitServed();
        const std::string line = "SYSTEM: No file manager could be started for " + PhoneFolder();
        EXPECT_TRUE(LogSays(line)) << LogText(); // the arrival
        Open();
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string text = LogText();
                const auto first = text.find(line);
                return first != std::string::npos &&
                       text.find(line, first + line.size()) != std::string::npos;
            },
            20s))
            << LogText();
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ProgramDesktopTest, WithoutADisplayTheArrivalStartsNothingAndOpenSaysWhy) {
    unsetenv("DISPLAY");
    InstallFileManager();
    const int code = Run([&] {
        WaitServed();
        Open();
        EXPECT_TRUE(LogSays("SYSTEM: No file manager could be started for " + PhoneFolder() +
                            ": no display"))
            << LogText();
        const std::string text = LogText();
        const std::string said = "No file manager could be started";
        EXPECT_EQ(text.find(said), text.rfind(said)) << "the arrival said something: " << text;
        EXPECT_EQ(ShownText(), "");
    });
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace kestrune::program::testing
