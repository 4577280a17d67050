// kestrune's windows in a real run of the program (in this test process,
// offscreen): the log window gets the start-up lines, the LockRefresh timer
// runs, the progress window's Cancel stops a long upload without losing
// anything, memory full on the phone puts the error box on screen, and the
// tray's Exit ends with the shutdown dialog, whose Close ends the wait.
#include "kestrune/app/program/testing/InProcessProgram.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/busapi/FileSystemPxyServiceProxy.h"
#include "kestrune/app/dialogs/CConsoleLogDlg.h"
#include "kestrune/app/tray/CMainDlg.h"
#include "kestrune/app/tray/TrayCommands.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/process/testing/WaitUntil.h"
#include "platform/registry/RegKey.h"

namespace kestrune::program::testing {
namespace {

using namespace std::chrono_literals;
using fsd::testing::KeepWritingIn;
using fsd::testing::ReadFile;
using fsd::testing::RunShell;
using fsd::testing::ShellJob;
using Clock = std::chrono::steady_clock;

QPushButton* Button(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The engine's progress window: a dialog with a bar and "Cancel".
QWidget* ProgressWindow() {
    return VisibleWindow<QDialog>([](QDialog* d) {
        return Button(d, "Cancel") != nullptr && d->findChild<QProgressBar*>() != nullptr;
    });
}

QWidget* ShutdownDialog() {
    return VisibleWindow<QDialog>([](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->text() == "Kestrune is shuting down services...")
                return Button(d, "Close") != nullptr;
        return false;
    });
}

std::string RandomBytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

class ProgramWindowsTest : public InProcessProgram {
protected:
    // The user quits through the tray's "E&xit" and, the drive being busy
    // or not yet idle long enough, presses "Close" in the shutdown dialog.
    void ExitThroughTheTray() {
        exitAsked_ = true;
        OnGui([] { Main().OnCommand(tray::ID_APP_EXIT); });
        QWidget* dialog = WaitForWindow([] { return ShutdownDialog(); }, 30s);
        ASSERT_NE(dialog, nullptr) << "no shutdown dialog";
        closedAt_ = Clock::now();
        OnGui([&] {
            if (QWidget* d = ShutdownDialog())
                Button(d, "Close")->click();
        });
    }

    Clock::time_point closedAt_{};
};

TEST_F(ProgramWindowsTest, LogWindowLockTimerAndExitWithTheDialogsClose) {
    SetDword("LockRefresh", 1000);
    // The timer writes the lock file into "data\.kestrune" of a phone whose
    // lock drive is C: (the connect writes it into ".kestrune"), so only the
    // timer puts a file here.
    std::filesystem::create_directories(Ph("data/.kestrune"));
    const std::string lock = Ph("data/.kestrune/kestrune.lck");
    const int code = Run([&] {
        WaitServed();
        // The log window opened minimised at start and got the start-up
        // lines, the ones written before it existed first.
        QString text;
        bool minimised = false;
        OnGui([&] {
            CConsoleLogDlg* log = Main().LogWindow();
            ASSERT_NE(log, nullptr);
            text = log->Text();
            minimised = log->Window()->isMinimized();
        });
        EXPECT_TRUE(minimised);
        EXPECT_TRUE(text.contains("SYSTEM: Kestrune is starting...")) << text.toStdString();
        EXPECT_TRUE(text.contains("SYSTEM: The desktop shows no system tray"));
        EXPECT_LT(text.indexOf("SYSTEM: Kestrune is starting..."),
                  text.indexOf("SYSTEM: The desktop shows no system tray"));

        // The LockRefresh timer writes the phone's lock file, again and again.
        for (int round = 0; round < 2; ++round) {
            const auto deadline = Clock::now() + 20s;
            while (!std::filesystem::exists(lock) && Clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(std::filesystem::exists(lock)) << "the lock file was not written";
            std::filesystem::remove(lock);
        }

        // Exit while a client keeps the drive busy: Close ends the wait.
        ShellJob client(KeepWritingIn(M("Notes")));
        ASSERT_TRUE(process::testing::WaitUntil(
            [&] { return std::filesystem::exists(Ph("Notes/busy.txt")); }, 30s))
            << "the client's writes never reached the phone";
        ExitThroughTheTray();
    });
    EXPECT_EQ(code, 0);
    EXPECT_LT(Clock::now() - closedAt_, 10s) << "Close did not end the wait";
}

TEST_F(ProgramWindowsTest, CancelInTheProgressWindowStopsALongUploadAndLosesNothing) {
    SetDword("ProgressUsed", 1);
    const std::string data = RandomBytes(3'000'000);
    const std::string source = root_.path() + "/big.bin";
    std::ofstream(source, std::ios::binary) << data;
    const int code = Run([&] {
        WaitServed();
        // 100 kB/s: the upload would take half a minute.
        Faults("throttle 100000\n");
        const auto started = Clock::now();
        ShellJob copy("cp '" + source + "' '" + M("Notes/big.bin") + "'");
        QWidget* progress = WaitForWindow([] { return ProgressWindow(); }, 30s);
        ASSERT_NE(progress, nullptr) << "no progress window for the upload";
        OnGui([] {
            if (QWidget* p = ProgressWindow())
                Button(p, "Cancel")->click();
        });
        EXPECT_EQ(copy.Wait(60s), 0);
        EXPECT_LT(Clock::now() - started, 25s) << "Cancel did not stop the upload";
        Faults("");

        // Nothing of the user's is lost: the drive holds every byte, also
        // after the folder is read from the phone again, and the file is
        // still to be copied to the phone.
        EXPECT_TRUE(ReadFile(B("Notes/big.bin")) == data);
        RunShell("ls '" + M("Notes") + "' >/dev/null");
        EXPECT_TRUE(ReadFile(M("Notes/big.bin")) == data);
        SyncRecord r;
        ASSERT_TRUE(ReadSyncRecord(B("Notes/big.bin"), &r, FALSE));
        EXPECT_EQ(r.LocalChanged, 1u);
        EXPECT_TRUE(!std::filesystem::exists(Ph("Notes/big.bin")) ||
                    ReadFile(Ph("Notes/big.bin")).size() < data.size())
            << "the cancelled upload completed anyway";
        ExitThroughTheTray();
    });
    EXPECT_EQ(code, 0);
}

// The window thread never waits for the engine: while a 50 MB upload and
// then a 50 MB download hold it, and the LockRefresh timer fires every
// second, the windows answer and Cancel ends each transfer at once (each
// would take half a minute).
TEST_F(ProgramWindowsTest, CancelEndsLongTransfersWhileTheLockTimerFires) {
    SetDword("ProgressUsed", 1);
    SetDword("LockRefresh", 1000);
    const std::string data = RandomBytes(50'000'000);
    const std::string source = root_.path() + "/big.bin";
    std::ofstream(source, std::ios::binary) << data;
    std::filesystem::create_directories(Ph("Inbox"));
    std::filesystem::copy_file(source, Ph("Inbox/big.bin"));
    // What a cancel may take on a loaded machine; the transfers take 25 s.
    constexpr auto kPrompt = 8s;
    // The window thread answers at once while the engine is busy.
    auto answerTime = [this] {
        const auto asked = Clock::now();
        OnGui([] {});
        return Clock::now() - asked;
    };
    auto cancel = [&](ShellJob& transfer, const char* what) {
        QWidget* progress = WaitForWindow([] { return ProgressWindow(); }, 30s);
        ASSERT_NE(progress, nullptr) << "no progress window for the " << what;
        // Two ticks of the lock timer while the transfer runs.
        std::this_thread::sleep_for(2500ms);
        EXPECT_LT(answerTime(), kPrompt) << what;
        const auto clicked = Clock::now();
        OnGui([] {
            if (QWidget* p = ProgressWindow())
                Button(p, "Cancel")->click();
        });
        transfer.Wait(60s);
        EXPECT_LT(Clock::now() - clicked, kPrompt) << "Cancel did not end the " << what;
    };
    const int code = Run([&] {
        WaitServed();
        Faults("throttle 2000000\n");
        {
            ShellJob upload("cp '" + source + "' '" + M("Notes/big.bin") + "'");
            cancel(upload, "upload");
        }
        {
            ShellJob download("ls '" + M("Inbox") + "' >/dev/null");
            cancel(download, "download");
        }
        Faults("");
        // The upload's bytes stay on the drive, to go up later.
        EXPECT_TRUE(ReadFile(B("Notes/big.bin")) == data);
        ExitThroughTheTray();
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ProgramWindowsTest, MemoryFullOnTheWayToThePhoneShowsTheErrorBox) {
    const std::string data(5000, 'm');
    const int code = Run([&] {
        WaitServed();
        Faults("memory-full-at 1000\n");
        EXPECT_EQ(RunShell("printf '%s' '" + data + "' > '" + M("Notes/full.txt") + "'"), 0);
        QWidget* box = WaitForWindow(
            [] {
                return VisibleWindow<QMessageBox>([](QMessageBox* b) {
                    return b->text() ==
                           "Insufficient Memory on mobile side to complete the requested "
                           "operation";
                });
            },
            30s);
        ASSERT_NE(box, nullptr) << "no error box";
        OnGui([&] {
            auto* b = static_cast<QMessageBox*>(box);
            EXPECT_EQ(b->windowTitle(), "Kestrune");
            EXPECT_TRUE(b->windowFlags() & Qt::WindowStaysOnTopHint);
            b->close();
        });
        EXPECT_EQ(ReadFile(B("Notes/full.txt")), data);
        Faults("");
        ExitThroughTheTray();
    });
    EXPECT_EQ(code, 0);
}

// With SyncOnExit set, the tray's Exit synchronises the whole drive before
// the service stops: a file that came to the phone while the program ran
// is on the drive afterwards, though nobody opened its folder again.
TEST_F(ProgramWindowsTest, ExitSynchronisesTheDriveFirstWhenAskedTo) {
    SetDword("SyncOnExit", 1);
    const int code = Run([&] {
        WaitServed();
        RunShell("ls '" + M("Notes") + "' >/dev/null");
        std::ofstream(Ph("Notes/late.txt")) << "came late\n";
        ASSERT_FALSE(std::filesystem::exists(B("Notes/late.txt")));
        exitAsked_ = true;
        OnGui([] { Main().OnCommand(tray::ID_APP_EXIT); });
        // Nobody presses Close: the wait ends once the drive was idle.
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(B("Notes/late.txt")), "came late\n");
}

// Started by the session bus for a client while it serves no drive (the
// add-drive dialog cancelled), kestrune stays while a client holds it and
// ends about 5 s after the last one let go.
TEST_F(ProgramWindowsTest, StartedForTheBusWithoutADriveItEndsAfterItsLastClient) {
    RegKey settings;
    ASSERT_EQ(settings.Open(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile", KEY_WRITE),
              ERROR_SUCCESS);
    ASSERT_EQ(settings.DeleteValue("Drive"), ERROR_SUCCESS);
    Clock::time_point released{}, ended{};
    const int code = Run(
        [&] {
            QWidget* ask = WaitForWindow([] {
                return VisibleWindow<QDialog>([](QDialog* d) {
                    return d->windowTitle() == "Kestrune - Assign Drive Letter";
                });
            });
            ASSERT_NE(ask, nullptr) << "no add-drive dialog";
            OnGui([] {
                if (QWidget* d = VisibleWindow<QDialog>([](QDialog* d) {
                        return d->windowTitle() == "Kestrune - Assign Drive Letter";
                    }))
                    Button(d, "Cancel")->click();
            });
            std::unique_ptr<IFileSystemPxyService> client;
            bus::ClientOptions options;
            options.activate = false;
            const auto deadline = Clock::now() + 30s;
            while (FAILED(busapi::CreateFileSystemPxyService(&client, options)) &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(100ms);
            ASSERT_NE(client, nullptr) << "kestrune never served its class";
            EXPECT_EQ(client->HasPhoneDrive(), E_FAIL) << "no drive is served";
            // Held well past the idle time: it stays.
            std::this_thread::sleep_for(7s);
            EXPECT_FALSE(programEnded_) << "it ended while a client held it";
            client.reset();
            released = Clock::now();
            const auto end = Clock::now() + 60s;
            while (!programEnded_ && Clock::now() < end)
                std::this_thread::sleep_for(50ms);
            ended = Clock::now();
            EXPECT_TRUE(programEnded_) << "it went on without a drive or a client";
        },
        {"-Embedding"});
    EXPECT_EQ(code, 0);
    EXPECT_GE(ended - released, 4s) << "it ended before the idle time";
}

} // namespace
} // namespace kestrune::program::testing
