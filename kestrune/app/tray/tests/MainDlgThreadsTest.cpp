#include "kestrune/app/tray/testing/TrayTestSupport.h"

#include <QDialog>
#include <QMenu>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "kestrune/app/dialogs/CServicesShutdownDlg.h"
#include "kestrune/app/tray/TrayCommands.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/testing/WindowThreadProbe.h"
#include "resources/AppIcons.h"

namespace kestrune {
namespace {

using namespace testing;
using namespace tray;
using ui::testing::ProcessGuiEvents;
using ui::testing::ProcessGuiEventsUntil;

class MainDlgThreadsTest : public TrayTest {
protected:
    bool Logged(const std::string& line) {
        for (const auto& l : log_.Lines())
            if (l == line)
                return true;
        return false;
    }
};

// The request thread asks for a restart; the restart ends that very thread.
// The request is posted, so the request thread goes on and can be joined.
TEST_F(MainDlgThreadsTest, RestartAskedByTheRequestThreadDoesNotDeadlock) {
    CMainDlg& dlg = Make();
    service_.AskForRestartOnce();
    service_.StartFileSystemService(&dlg);
    const bool restarted = ProcessGuiEventsUntil([&] {
        const auto calls = service_.Calls();
        return calls.size() == 4 && service_.GetDriver() != nullptr;
    });
    ASSERT_TRUE(restarted);
    EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"start", "restart", "stop", "start"}));
    EXPECT_FALSE(dlg.Menu()->isEnabled() == false);
}

// Going offline waits for an idle drive on a helper while the GUI thread
// keeps serving (the shutdown dialog stays live, the menu is disabled), then
// stops the service and ends the dialog.
TEST_F(MainDlgThreadsTest, WorkOfflineWaitsWithoutFreezingTheGui) {
    CMainDlg& dlg = Make();
    service_.StartFileSystemService(&dlg);
    service_.ClearCalls();
    std::atomic<bool> guiServed{false};
    std::atomic<bool> menuDisabled{false};
    std::atomic<bool> asked{false};
    std::atomic<bool> waitedOnGui{true};
    service_.Clock().OnSleep = [&] {
        if (asked.exchange(true))
            return;
        waitedOnGui = ui::IsGuiThread();
        ui::PostToGuiThread([&] {
            menuDisabled = !dlg.Menu()->isEnabled();
            guiServed = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!guiServed && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    };

    dlg.OnCommand(ID_WORK_OFFLINE);
    EXPECT_TRUE(guiServed);
    EXPECT_FALSE(waitedOnGui);
    EXPECT_TRUE(menuDisabled);
    EXPECT_TRUE(dlg.Menu()->isEnabled());
    EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"stop"}));
    EXPECT_TRUE(dlg.IsOffline());
    EXPECT_EQ(tray_->Icon(), icons::IDI_OFFLINE);
    EXPECT_TRUE(Logged("SYSTEM: Activating offline mode..."));
    ProcessGuiEvents();
    // The shutdown dialog was ended by the wait.
    for (QDialog* d : ui::testing::TopLevelWindows<QDialog>())
        EXPECT_FALSE(d->isVisible() && d->windowTitle() == "Kestrune");
}

// Where a command waits for the engine (its lock, held while a transfer
// runs), a phone or another process, the window thread goes on serving its
// events: each such wait runs on a helper.
TEST_F(MainDlgThreadsTest, CommandsThatWaitForTheEngineLeaveTheWindowThreadServing) {
    using Probe = ui::testing::WindowThreadProbe;
    // A transfer holds the engine lock until the window thread answered.
    auto busyEngine = [](CFileDeviceDriver& driver, Probe& probe, std::atomic<bool>& done) {
        std::promise<void> held;
        std::future<void> holding = held.get_future();
        std::thread transfer([&driver, &probe, &done, held = std::move(held)]() mutable {
            {
                const EngineLock lock = driver.GetEngineState().LockEngine();
                held.set_value();
                probe.Wait();
            }
            done = true;
        });
        holding.wait();
        return transfer;
    };
    struct Case {
        const char* name;
        int command;
        std::function<void(CMainDlg&, Probe&)> arrange;
    };
    const Case cases[] = {
        {"open", ID_FILE_OPEN, {}},
        {"synchronize", ID_SYNCHRONIZE,
         [this](CMainDlg&, Probe& p) { mail_.OnMonitor = [&p] { p.Wait(); }; }},
        {"offline", ID_WORK_OFFLINE,
         [this](CMainDlg&, Probe& p) { service_.OnStop = [&p] { p.Wait(); }; }},
        {"online", ID_WORK_OFFLINE,
         [this](CMainDlg& dlg, Probe& p) {
             service_.StopFileSystemService();
             dlg.SetOffline(TRUE);
             dlg.SetMounted(TRUE);
             service_.OnStart = [&p] { p.Wait(); };
         }},
        {"unmount", ID_UNMOUNT,
         [this](CMainDlg& dlg, Probe& p) {
             Props().SetDrive("E");
             image_.Define('E');
             dlg.SetMounted(TRUE);
             service_.OnStop = [&p] { p.Wait(); };
         }},
        {"exit", ID_APP_EXIT, [this](CMainDlg&, Probe&) { Props().SetSyncOnExit(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe;
        MainDlgServices s = Services();
        // Opening the drive looks for the phones' folders under the engine
        // lock, as the real one does.
        s.OpenDrive = [](CFileDeviceDriver* driver) {
            if (driver != nullptr) {
                const EngineLock lock = driver->GetEngineState().LockEngine();
            }
        };
        dialog_ = std::make_unique<CMainDlg>(s);
        CMainDlg& dlg = *dialog_;
        dlg.OnInitDialog();
        service_.StartFileSystemService(&dlg);
        if (c.arrange)
            c.arrange(dlg, probe);
        std::thread transfer;
        std::atomic<bool> transferDone{false};
        if (auto driver = service_.GetDriver();
            driver && c.command != ID_WORK_OFFLINE && c.command != ID_UNMOUNT)
            transfer = busyEngine(*driver, probe, transferDone);
        dlg.OnCommand(c.command);
        if (transfer.joinable()) {
            // A command that never waited for the engine (the mail feed's
            // monitor) may return before the transfer asked the window
            // thread: the test's thread is that thread, so it serves on
            // until the transfer ended rather than block in the join.
            ProcessGuiEventsUntil([&] { return transferDone.load(); });
            transfer.join();
        }
        EXPECT_GE(probe.Waits(), 1);
        EXPECT_EQ(probe.OnWindowThread(), 0) << "the window thread waited";
        EXPECT_EQ(probe.Answered(), probe.Waits() - probe.OnWindowThread());
        service_.OnStart = nullptr;
        service_.OnStop = nullptr;
        mail_.OnMonitor = nullptr;
        service_.StopFileSystemService();
        dialog_.reset();
        Props().SetSyncOnExit(0);
        ProcessGuiEvents();
    }
}

// A quit from outside (a signal: ExitNow) while going offline waits for a
// drive that never settles ends that wait; the exit's own bounded wait
// follows in the program.
TEST_F(MainDlgThreadsTest, AQuitEndsWorkOfflinesWaitForABusyDrive) {
    CMainDlg& dlg = Make();
    service_.StartFileSystemService(&dlg);
    const std::int64_t busy = service_.Clock().Seconds();
    std::atomic<int> pauses{0};
    service_.Clock().OnSleep = [&] {
        // Requests keep coming: the drive's clock never gets 10 s past the
        // last one (unless this test goes on far too long).
        if (++pauses < 100000)
            service_.Clock().SetSeconds(busy);
        if (pauses == 1)
            ui::PostToGuiThread([&] { dlg.ExitNow(); });
    };
    dlg.OnCommand(ID_WORK_OFFLINE);
    EXPECT_LT(pauses.load(), 100000) << "the wait went on after the quit";
    EXPECT_TRUE(dlg.ExitRequested());
    EXPECT_EQ(quitCodes_, std::vector<int>{1});
}

// The periodic sync runs on the refresh thread; the add-drive dialog it
// needs runs on the GUI thread while the refresh thread waits for it.
TEST_F(MainDlgThreadsTest, AddDriveDialogOfTheRefreshThreadRunsOnTheGuiThread) {
    CMainDlg& dlg = Make();
    dlg.SetOffline(TRUE);
    addDriveAnswer_ = "H";
    std::atomic<bool> done{false};
    std::thread refresh([&] {
        dlg.AutoSync();
        done = true;
    });
    ASSERT_TRUE(ProcessGuiEventsUntil([&] { return done.load(); }));
    refresh.join();
    EXPECT_EQ(addDriveOnGui_, (std::vector<bool>{true}));
    EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"start"}));
    EXPECT_FALSE(dlg.IsOffline());
    std::string stored;
    Props().GetDrive(stored, HKEY_CURRENT_USER);
    EXPECT_EQ(stored, "H");
}

// The refresh thread's passes set the state icon; a stop ends its pause at
// once.
TEST_F(MainDlgThreadsTest, RefreshThreadRunsPassesAndStopsPromptly) {
    MainDlgServices s = Services();
    s.RunRefreshThread = true;
    s.Wait = nullptr; // real pauses, cut short by the stop
    dialog_ = std::make_unique<CMainDlg>(s);
    dialog_->OnInitDialog();
    ASSERT_TRUE(ProcessGuiEventsUntil([&] {
        for (const auto& c : tray_->Calls())
            if (c == "icon 284")
                return true;
        return false;
    }));
    const auto before = std::chrono::steady_clock::now();
    dialog_->StopRefreshThread();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(MainDlgThreadsTest, BusyIconAlternatesWhileBusy) {
    MainDlgServices s = Services();
    s.RunRefreshThread = true;
    dialog_ = std::make_unique<CMainDlg>(s);
    dialog_->SetBusy(TRUE);
    dialog_->OnInitDialog();
    ASSERT_TRUE(ProcessGuiEventsUntil([&] {
        int frames = 0;
        for (const auto& c : tray_->Calls())
            frames += c == "icon 272" || c == "icon 285";
        return frames >= 4;
    }));
    dialog_->StopRefreshThread();
    EXPECT_FALSE(dialog_->IsBusy());
    std::vector<std::string> frames;
    for (const auto& c : tray_->Calls())
        if (c == "icon 272" || c == "icon 285")
            frames.push_back(c);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i)
        EXPECT_NE(frames[i], frames[i + 1]) << i;
}

// Exit while the refresh thread waits for an add-drive dialog the GUI
// thread has not shown: the stop still ends the thread.
TEST_F(MainDlgThreadsTest, StopEndsARefreshThreadWaitingForTheGui) {
    Props().SetSyncTime(1);
    MainDlgServices s = Services();
    s.RunRefreshThread = true;
    dialog_ = std::make_unique<CMainDlg>(s);
    dialog_->SetOffline(TRUE);
    now_ = now_ + 100;
    dialog_->OnInitDialog();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Logged("SYSTEM: Activating online mode...") && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_TRUE(Logged("SYSTEM: Activating online mode..."));
    dialog_->StopRefreshThread(); // the GUI thread never served the dialog
    EXPECT_TRUE(service_.Calls().empty());
    ProcessGuiEvents();
}

} // namespace
} // namespace kestrune
