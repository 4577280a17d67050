#include "kestrune/app/tray/testing/TrayTestSupport.h"

#include <QDialog>
#include <QMenu>

#include <chrono>
#include <thread>

#include "kestrune/app/dialogs/CServicesShutdownDlg.h"
#include "kestrune/app/tray/TrayCommands.h"
#include "platform/ui/GuiThread.h"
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
