/*
 * Builds the world for one in-process kestrune run and drives it. SetUp starts a private bus,
 * writes and attaches a simulated phone with one drive C, starts the filter over a backing folder
 * at K's mount point, and writes the Drive and LogWhenStartup settings. TearDown ends the driver
 * services, then the filter, then the bus. Run calls RunKestrune on the test's thread while the
 * user function runs on a helper thread. OnGui and WaitForWindow reach the GUI thread through
 * posted calls that answer by promises.
 */
#include "kestrune/app/program/testing/InProcessProgram.h"

#include <QMetaObject>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

#include "kestrune/app/program/KestruneProgram.h"
#include "kestrune/app/program/ProgramProcess.h"
#include "kestrune/app/tray/CMainDlg.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"
#include "platform/services/testing/EndService.h"
#include "platform/ui/GuiThread.h"

namespace kestrune::program::testing {

using namespace std::chrono_literals;

namespace {

constexpr const char* kSettingsKey = "Software\\Kestrune\\mobile";

} // namespace

void InProcessProgram::SetUp() {
    // The drive needs FUSE, and skipped_ keeps TearDown from ending things that were never
    // started.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        skipped_ = true;
        GTEST_SKIP() << "no /dev/fuse";
    }
    // The program's windows are then made without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(bus_.Start()) << bus_.Error();

    // The phone with its one memory drive.
    conasim::DeviceConfig c;
    c.serial = kSerial;
    c.friendlyName = kPhoneName;
    c.model = "Sim";
    c.drives.push_back({"C:", "Phone memory", 0, "C"});
    std::string error;
    ASSERT_TRUE(conasim::WriteDevice(c, &error)) << error;
    ASSERT_TRUE(conasim::SetAttached(kSerial, true));
    // This is the phone's folder for drive C: Ph builds its paths under it, and WaitServed waits
    // for Notes to reach the drive.
    phone_ = conasim::PhoneDir(kSerial) + "/C";
    std::filesystem::create_directories(phone_ + "/Notes");

    // The drive K: as its mount leaves it: the filter in front of the
    // backing folder, the letter defined, the Drive setting naming it.
    backing_ = root_.MakeDir("backing");
    mount_ = paths::MountPoint('K');
    std::filesystem::create_directories(mount_);
    ASSERT_TRUE(filter_.Start(backing_, mount_, root_.path(), &error)) << error;
    // The letter K: is defined on the backing folder, while the shell reaches the drive through
    // the filter's mount at mount_.
    ASSERT_TRUE(paths::DefineDosDevice(0, "K:", backing_));
    RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, kSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetString("Drive", "K"), ERROR_SUCCESS);
    // With this setting the program opens its log window when it starts.
    ASSERT_EQ(settings.SetDWORD("LogWhenStartup", 1), ERROR_SUCCESS);
}

void InProcessProgram::TearDown() {
    if (skipped_)
        return;
    // The driver services the program started outlive RunKestrune, so they are ended here before
    // the filter and the bus are stopped.
    services::testing::EndService("kestrunefd", -1);
    services::testing::EndService("kestrunefsd", filter_.Pid());
    filter_.Stop();
    bus_.Stop();
}

void InProcessProgram::SetDword(const std::string& name, unsigned value) {
    RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, kSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetDWORD(name.c_str(), value), ERROR_SUCCESS);
}

int InProcessProgram::Run(const std::function<void()>& user, const std::vector<std::string>& args) {
    // Both flags are reset so that a second Run in the same test starts clean.
    exitAsked_ = false;
    programEnded_ = false;
    // The helper captures by reference, which holds only because Run joins it before it returns.
    std::thread helper([&] {
        user();
        // A user that stopped early (a failed check) still ends the
        // program, through the tray's exit steps. Posted once: the program
        // may end right after, taking its application with it.
        if (!exitAsked_ && !programEnded_)
            ui::PostToGuiThread([] {
                if (CMainDlg* main = MainDialog(); main != nullptr && !main->ExitRequested())
                    main->ExitNow();
            });
    });
    // argv points into words' own buffers and ends with a null, so words must live through
    // RunKestrune; for example, args {"-Embedding"} give argc 2.
    std::vector<std::string> words{"kestrune"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    const int code = RunKestrune(argc, argv.data());
    // This is set before the join, so a helper that is still running sees the end and posts
    // nothing.
    programEnded_ = true;
    helper.join();
    return code;
}

void InProcessProgram::OnGui(const std::function<void()>& fn) {
    // The promise is shared with the posted call so it still exists when the call sets it, even
    // after this wait timed out.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    // A refused post fails the test at once instead of waiting 30 s.
    ASSERT_TRUE(ui::PostToGuiThread([fn, done] {
        fn();
        done->set_value();
    }));
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the GUI thread did not answer";
}

QWidget* InProcessProgram::WaitForWindow(const std::function<QWidget*()>& find,
                                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto found = std::make_shared<std::promise<QWidget*>>();
        auto result = found->get_future();
        // Before the program made its application nothing can be posted.
        if (ui::PostToGuiThread([find, found] { found->set_value(find()); })) {
            if (result.wait_for(30s) != std::future_status::ready) {
                ADD_FAILURE() << "the GUI thread did not answer";
                return nullptr;
            }
            if (QWidget* window = result.get())
                return window;
        }
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

CMainDlg& InProcessProgram::Main() {
    // MainDialog() is dereferenced unchecked, so this holds only while the tray window exists.
    return *MainDialog();
}

// For example, M("Notes/a.txt") gives mount_ + "/Test Phone/Phone memory/Notes/a.txt"; B gives the
// same tail under backing_.
std::string InProcessProgram::M(const std::string& rel) const {
    return mount_ + "/" + kPhoneName + "/Phone memory/" + rel;
}

std::string InProcessProgram::B(const std::string& rel) const {
    return backing_ + "/" + kPhoneName + "/Phone memory/" + rel;
}

std::string InProcessProgram::Ph(const std::string& rel) const {
    return phone_ + "/" + rel;
}

void InProcessProgram::WaitServed() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The listings through the mount make the engine serve the phone; the loop watches the backing
    // folder for Notes, for up to 60 s.
    while (!std::filesystem::exists(B("Notes")) && std::chrono::steady_clock::now() < deadline) {
        fsd::testing::RunShell("ls '" + mount_ + "/" + kPhoneName + "' >/dev/null 2>&1; ls '" +
                               M("") + "' >/dev/null 2>&1");
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(B("Notes"))) << "the phone never reached the drive";
}

void InProcessProgram::Faults(const std::string& rules) {
    // The file is truncated, so each call replaces the earlier rules, and an empty string leaves
    // none.
    std::ofstream(conasim::PhoneFaultsPath(kSerial), std::ios::trunc) << rules;
}

} // namespace kestrune::program::testing
