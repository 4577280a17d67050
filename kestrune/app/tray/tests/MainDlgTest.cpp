/*
 * Drives the tray window through the TrayTest fixture. Each test builds it with Make and acts
 * through commands, state setters and the recording tray's clicks, menu and taskbar restarts. It
 * then checks the recorded tray calls and tip, the fake service's calls, the waits, the opened
 * targets, the mail-feed calls and the stored settings. Time is moved by setting now_, and the
 * refresh passes are called directly.
 */
#include "kestrune/app/tray/testing/TrayTestSupport.h"

#include <QAction>
#include <QMenu>

#include "kestrune/app/dialogs/CConsoleLogDlg.h"
#include "kestrune/app/tray/TrayCommands.h"
#include "kestrune/app/tray/TrayTexts.h"
#include "resources/AppIcons.h"

namespace kestrune {
namespace {

using namespace testing;
using namespace tray;

class MainDlgTest : public TrayTest {};

TEST_F(MainDlgTest, StartsWithTheNoPhoneIconAndTheMenu) {
    CMainDlg& dlg = Make();
    // The first recorded call adds the icon with the product name and the no-phone text as its
    // tip.
    EXPECT_EQ(tray_->Calls().front(), "add 284 Kestrune Vardemi - No Phone Connected");
    EXPECT_TRUE(tray_->Visible());
    QMenu* menu = dlg.Menu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> texts;
    for (QAction* a : menu->actions())
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    // Separators are recorded as "-", so the list also fixes where they sit.
    EXPECT_EQ(texts, (std::vector<std::string>{"&Open...", "Work Offline", "-", "Phone Connect...",
                                               "Synchronize...", "-", "Log Monitor", "Options", "-",
                                               "Help", "-", "E&xit"}));
    QAction* help = dlg.MenuAction(ID_HELP_WEBSITE);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->text().toStdString(), HelpPageCaption());
    // Triggering the help item passes the build's help address to OpenUrl.
    help->trigger();
    EXPECT_EQ(Opened(), (std::vector<std::string>{HelpPageAddress()}));
}

// The popup is prepared as it opens: "&Open..." only while mounted (and
// the default item), the check mark while offline.
TEST_F(MainDlgTest, MenuFollowsTheMountedAndOfflineState) {
    CMainDlg& dlg = Make();
    // The menu state is applied only when the popup opens, so OpenMenu is called again after
    // changing the state.
    tray_->OpenMenu();
    QAction* open = dlg.MenuAction(ID_FILE_OPEN);
    QAction* offline = dlg.MenuAction(ID_WORK_OFFLINE);
    EXPECT_FALSE(open->isEnabled());
    EXPECT_FALSE(offline->isChecked());
    EXPECT_EQ(dlg.Menu()->defaultAction(), open);
    dlg.SetMounted(TRUE);
    dlg.SetOffline(TRUE);
    tray_->OpenMenu();
    EXPECT_TRUE(open->isEnabled());
    EXPECT_TRUE(offline->isChecked());
}

// A left click runs "&Open..." even while nothing is mounted; without a
// service the drive letter of the setting is opened.
TEST_F(MainDlgTest, LeftClickOpensTheDriveAlsoWhenUnmounted) {
    Make();
    // With no service, OpenDrive gets a null driver and records "setting". After the start it gets
    // the driver and records "driver".
    tray_->Click();
    service_.StartFileSystemService(dialog_.get());
    tray_->Click();
    EXPECT_EQ(Opened(), (std::vector<std::string>{"setting", "driver"}));
}

TEST_F(MainDlgTest, StatusTextAndBalloonsAreCutToTheIconRecord) {
    CMainDlg& dlg = Make();
    dlg.SetStatusText(" - Connected to My Phone");
    EXPECT_EQ(tray_->Tip(), "Kestrune Vardemi - Connected to My Phone");
    EXPECT_EQ(dlg.StatusText(), "Kestrune Vardemi - Connected to My Phone");
    dlg.SetStatusText(std::string(200, 's'));
    // The 16-character product name plus 111 of the 200 characters gives 127.
    EXPECT_EQ(tray_->Tip(), "Kestrune Vardemi" + std::string(127 - 16, 's'));

    // 300 characters are cut to 255, and the empty text that follows shows no balloon at all, so
    // only one is recorded.
    dlg.ShowBalloon(std::string(300, 'b'), ui::NIIF_INFO, 5000);
    dlg.ShowBalloon("", ui::NIIF_INFO, 5000);
    const auto balloons = tray_->Balloons();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].text, std::string(255, 'b'));
    EXPECT_EQ(balloons[0].title, "Kestrune Vardemi");
    EXPECT_EQ(balloons[0].timeoutMs, 5000u);
}

TEST_F(MainDlgTest, EachPassShowsTheStateIcon) {
    CMainDlg& dlg = Make();
    // The first pass shows the no-phone icon. SetConnected then switches to the connected icon,
    // and offline wins over connected.
    dlg.UpdateTrayStatus();
    EXPECT_EQ(tray_->Icon(), icons::IDI_NO_PHONE);
    dlg.SetConnected();
    dlg.UpdateTrayStatus();
    EXPECT_EQ(tray_->Icon(), icons::IDI_CONNECTED);
    EXPECT_TRUE(dlg.IsConnected());
    dlg.SetOffline(TRUE);
    dlg.UpdateTrayStatus();
    EXPECT_EQ(tray_->Icon(), icons::IDI_OFFLINE);
}

// Every twelfth pass looks at the transfer rate; a new rate goes into the
// tip with the connected icon, an unchanged one leaves the tip alone.
TEST_F(MainDlgTest, SpeedLineOnEveryTwelfthPassWhenTheRateChanged) {
    CMainDlg& dlg = Make();
    service_.StartFileSystemService(&dlg);
    dlg.SetStatusText(" - Connected");
    auto driver = service_.Link();
    // 999999 bit/s becomes 999 after integer division, so the line reads "999.0 kbps".
    driver->SetTransferSpeed(999999);
    for (int pass = 1; pass <= 11; ++pass) {
        dlg.UpdateTrayStatus();
        EXPECT_EQ(tray_->Tip(), "Kestrune Vardemi - Connected") << pass;
    }
    tray_->ClearCalls();
    // This is the twelfth call since Make, the one where the pass counter reaches 11.
    dlg.UpdateTrayStatus();
    EXPECT_EQ(tray_->Tip(), "Kestrune Vardemi - Connected\r\nSpeed: 999.0 kbps");
    EXPECT_EQ(tray_->Calls().back(),
              "icontip 272 Kestrune Vardemi - Connected\r\nSpeed: 999.0 kbps");

    // Same rate: the next check does not touch the tip.
    tray_->ClearCalls();
    // Twelve more passes end on a check, but the unchanged rate makes no icontip call.
    for (int pass = 1; pass <= 12; ++pass)
        dlg.UpdateTrayStatus();
    for (const auto& call : tray_->Calls())
        EXPECT_EQ(call.rfind("icontip", 0), std::string::npos) << call;

    // 1999999 divided by 1000000 is 1, so the line reads "1.0 Mbps".
    driver->SetTransferSpeed(1999999);
    for (int pass = 1; pass <= 12; ++pass)
        dlg.UpdateTrayStatus();
    EXPECT_EQ(tray_->Tip(), "Kestrune Vardemi - Connected\r\nSpeed: 1.0 Mbps");
    driver->SetTransferSpeed(0); // no rate: nothing shown
    for (int pass = 1; pass <= 12; ++pass)
        dlg.UpdateTrayStatus();
    EXPECT_EQ(tray_->Tip(), "Kestrune Vardemi - Connected\r\nSpeed: 1.0 Mbps");
}

// With SyncTime 1 the drive-wide refresh is queued on the first check more
// than 15 whole seconds after the last one; with 0 or unreadable never.
TEST_F(MainDlgTest, PeriodicSyncByTheSyncTimeSetting) {
    CMainDlg& dlg = Make();
    service_.StartFileSystemService(&dlg);
    auto driver = service_.Link();
    const std::int64_t start = dlg.LastSyncTime();

    now_ = start + 100;
    // SyncTime is unset here, so the read fails and nothing is queued even 100 s later.
    dlg.OnPeriodicCheck(); // SyncTime unreadable
    EXPECT_EQ(driver->GetCommandQueues().FileCommandCount(), 0u);

    Props().SetSyncTime(0);
    dlg.OnPeriodicCheck();
    EXPECT_EQ(driver->GetCommandQueues().FileCommandCount(), 0u);

    Props().SetSyncTime(1);
    // 15 s is not more than the 15 s interval; 16 s is.
    now_ = start + 15;
    dlg.OnPeriodicCheck();
    EXPECT_EQ(driver->GetCommandQueues().FileCommandCount(), 0u);
    now_ = start + 16;
    dlg.OnPeriodicCheck();
    EXPECT_EQ(driver->GetCommandQueues().FileCommandCount(), 1u);
    EXPECT_EQ(dlg.LastSyncTime(), start + 16);
    // This is 15 s after the sync at start + 16, so again not more than the interval.
    now_ = start + 31;
    dlg.OnPeriodicCheck();
    EXPECT_EQ(driver->GetCommandQueues().FileCommandCount(), 1u);
    EXPECT_TRUE(Waits().empty()); // online already: no settling wait
}

// The mail feed starts once the drive was idle for more than 60 whole
// seconds, and only when it is not running yet.
TEST_F(MainDlgTest, MailFeedStartsAfterAMinuteWithoutRequests) {
    CMainDlg& dlg = Make();
    service_.StartFileSystemService(&dlg);
    auto driver = service_.Link();
    const std::int64_t activity = driver->GetLastActivityTime();
    // MailSyncWhenStartup is still unset, so nothing starts.
    now_ = activity + 100;
    dlg.OnPeriodicCheck(); // MailSyncWhenStartup unreadable
    EXPECT_TRUE(mail_.calls.empty());

    Props().SetMailSyncWhenStartup(1);
    // 60 s of idle is not more than 60.
    now_ = activity + 60;
    dlg.OnPeriodicCheck();
    EXPECT_TRUE(mail_.calls.empty());
    now_ = activity + 61;
    dlg.OnPeriodicCheck();
    EXPECT_EQ(mail_.calls, (std::vector<std::string>{"start"}));
    // The feed now reports running, so a second check does not start it again.
    dlg.OnPeriodicCheck();
    EXPECT_EQ(mail_.calls.size(), 1u);

    // ID_SYNCHRONIZE launches the mail-sync monitor.
    dlg.OnCommand(ID_SYNCHRONIZE);
    EXPECT_EQ(mail_.calls.back(), "monitor");
}

TEST_F(MainDlgTest, AutoSyncWhileOfflineGoesOnlineFirst) {
    CMainDlg& dlg = Make();
    // Being mounted skips AssignDrive. The start is then recorded, the 10000 ms settle wait
    // happens, one refresh command is queued and now_ becomes the last-sync time.
    Props().SetDrive("E");
    image_.Define('E');
    dlg.SetMounted(TRUE);
    dlg.SetOffline(TRUE);
    now_ = 2'000'000'000;
    dlg.AutoSync();
    EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"start"}));
    EXPECT_FALSE(dlg.IsOffline());
    EXPECT_EQ(Waits(), (std::vector<int>{10000}));
    EXPECT_EQ(service_.Link()->GetCommandQueues().FileCommandCount(), 1u);
    EXPECT_EQ(dlg.LastSyncTime(), 2'000'000'000);
    EXPECT_EQ(log_.Lines().back(), "SYSTEM: Activating online mode...");
}

// Offline, nothing mounted and the add-drive dialog cancelled: nothing
// starts and the last-sync time stays, so the next pass asks again.
TEST_F(MainDlgTest, AutoSyncWithoutADriveStaysOffline) {
    CMainDlg& dlg = Make();
    dlg.SetOffline(TRUE);
    const std::int64_t before = dlg.LastSyncTime();
    now_ = before + 1000;
    // No drive is mounted, so AssignDrive opens the add-drive dialog on this thread, which is the
    // GUI thread. The empty answer cancels it.
    dlg.AutoSync();
    EXPECT_TRUE(service_.Calls().empty());
    EXPECT_TRUE(dlg.IsOffline());
    EXPECT_EQ(dlg.LastSyncTime(), before);
    EXPECT_EQ(addDriveOnGui_, (std::vector<bool>{true}));
}

TEST_F(MainDlgTest, UnmountGoesOfflineAndClearsTheDrive) {
    CMainDlg& dlg = Make();
    // Unmounting returns false while nothing is mounted.
    EXPECT_FALSE(dlg.UnmountDrive()); // not mounted
    Props().SetDrive("E");
    image_.Define('E');
    std::string drive;
    // With a stored drive E that the image reports, the window counts as mounted on "E".
    EXPECT_TRUE(dlg.IsDriveMounted(drive));
    EXPECT_EQ(drive, "E");
    EXPECT_TRUE(dlg.IsMounted());
    service_.StartFileSystemService(&dlg);
    service_.ClearCalls();

    // Unmounting stops the service, unmounts E with the loud flag, clears the stored drive letter
    // and shows the offline icon.
    dlg.OnCommand(ID_UNMOUNT);
    EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"stop"}));
    EXPECT_EQ(image_.Calls(), (std::vector<std::string>{"unmount E loud"}));
    EXPECT_TRUE(dlg.IsOffline());
    EXPECT_FALSE(dlg.IsMounted());
    std::string stored = "x";
    Props().GetDrive(stored, HKEY_CURRENT_USER);
    EXPECT_EQ(stored, "");
    EXPECT_EQ(tray_->Icon(), icons::IDI_OFFLINE);
    EXPECT_FALSE(dlg.IsDriveMounted(drive));
}

// MountWhenStartup set and a stored letter: the stored image is mounted
// without asking; otherwise the add-drive dialog decides.
TEST_F(MainDlgTest, AssignDriveMountsTheStoredLetterSilently) {
    CMainDlg& dlg = Make();
    Props().SetImage("/images/kestrune.img");
    Props().SetDrive("K");
    Props().SetMountWhenStartup(1);
    // This mounts without calling the add-drive dialog.
    EXPECT_TRUE(dlg.AssignDrive());
    EXPECT_EQ(image_.Calls(), (std::vector<std::string>{"mount /images/kestrune.img K"}));
    EXPECT_TRUE(addDriveOnGui_.empty());
    EXPECT_TRUE(dlg.IsMounted());

    Props().SetMountWhenStartup(0);
    addDriveAnswer_ = "L";
    // The dialog's answer "L" is stored as the drive; an empty answer makes AssignDrive fail.
    EXPECT_TRUE(dlg.AssignDrive());
    EXPECT_EQ(addDriveOnGui_.size(), 1u);
    std::string stored;
    Props().GetDrive(stored, HKEY_CURRENT_USER);
    EXPECT_EQ(stored, "L");
    addDriveAnswer_.clear();
    EXPECT_FALSE(dlg.AssignDrive());
}

// Going online with no drive and the add-drive dialog cancelled: offline,
// and the menu keeps its check mark.
TEST_F(MainDlgTest, GoingOnlineWithoutADriveStaysOffline) {
    CMainDlg& dlg = Make();
    dlg.SetOffline(TRUE);
    // Going online runs AssignDrive. With an empty answer nothing starts, and the next OpenMenu
    // still shows the check mark.
    dlg.OnCommand(ID_WORK_OFFLINE);
    EXPECT_TRUE(dlg.IsOffline());
    EXPECT_TRUE(service_.Calls().empty());
    tray_->OpenMenu();
    EXPECT_TRUE(dlg.MenuAction(ID_WORK_OFFLINE)->isChecked());

    addDriveAnswer_ = "G";
    // The answer "G" mounts the image, so the toggle starts the service and goes online.
    dlg.OnCommand(ID_WORK_OFFLINE);
    EXPECT_FALSE(dlg.IsOffline());
    EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"start"}));
}

TEST_F(MainDlgTest, ExitSyncsStopsTheRefreshAndEndsTheLoop) {
    CMainDlg& dlg = Make();
    service_.StartFileSystemService(&dlg);
    // With SyncOnExit set but no phone online, no drive sync is left pending.
    Props().SetSyncOnExit(1); // no phone online: nothing to sync
    // Exit hides the icon and quits with code 1, and ID_CANCEL quits with 2.
    dlg.OnCommand(ID_APP_EXIT);
    EXPECT_FALSE(service_.Link()->HasPendingDriveSync());
    EXPECT_FALSE(tray_->Visible());
    EXPECT_EQ(quitCodes_, (std::vector<int>{1}));
    dlg.OnCommand(ID_CANCEL);
    EXPECT_EQ(quitCodes_, (std::vector<int>{1, 2}));
}

// After a tray-host restart the icon comes back with the connected or
// disconnected icon (never the offline one) and the stored status text.
TEST_F(MainDlgTest, TaskbarRestartAddsTheIconAgain) {
    CMainDlg& dlg = Make();
    dlg.SetOffline(TRUE);
    // No status text was set yet, so the re-added icon's tip is empty.
    tray_->RestartTaskbar();
    EXPECT_EQ(tray_->Calls().back(), "add 284 ");
    dlg.SetStatusText(" - Connected");
    dlg.SetConnected();
    tray_->RestartTaskbar();
    EXPECT_EQ(tray_->Calls().back(), "add 272 Kestrune Vardemi - Connected");
}

TEST_F(MainDlgTest, LogMonitorOpensOneWindowAndANewOneAfterClosing) {
    CMainDlg& dlg = Make();
    // The log monitor is a single window: a second command returns the same one.
    dlg.OnCommand(ID_LOG_MONITOR);
    CConsoleLogDlg* first = dlg.LogWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Window()->isVisible());
    // The launch line reaches the window only after queued GUI events are processed.
    ui::testing::ProcessGuiEvents();
    EXPECT_TRUE(first->Text().endsWith("SYSTEM: Log window launched.\r\n"));
    dlg.OnCommand(ID_LOG_MONITOR);
    EXPECT_EQ(dlg.LogWindow(), first);

    // Closing clears the pointer, so the next command builds a new window.
    first->OnClose();
    EXPECT_EQ(dlg.LogWindow(), nullptr);
    ui::testing::ProcessGuiEvents();
    dlg.OnCommand(ID_LOG_MONITOR);
    ASSERT_NE(dlg.LogWindow(), nullptr);
    ui::testing::ProcessGuiEvents();
    EXPECT_TRUE(dlg.LogWindow()->Text().endsWith("SYSTEM: Log window launched.\r\n"));
    // Points the application log's receiver back at the fixture's log_ after the log window was
    // used.
    CApplicationLog::Instance().SetReceiver(&log_);
}

TEST_F(MainDlgTest, LogWindowAtStartupOpensMinimised) {
    // With LogWhenStartup set before Make, the log window opens minimised.
    Props().SetLogWhenStartup(1);
    CMainDlg& dlg = Make();
    ASSERT_NE(dlg.LogWindow(), nullptr);
    EXPECT_TRUE(dlg.LogWindow()->Window()->isMinimized());
    // Each toggle flips the stored setting, 1 to 0 and back. The value starts at 7, so each read
    // shows the written value.
    dlg.OnCommand(ID_TOGGLE_LOG_STARTUP);
    DWORD value = 7;
    Props().GetLogWhenStartup(value, HKEY_CURRENT_USER);
    EXPECT_EQ(value, 0u);
    dlg.OnCommand(ID_TOGGLE_LOG_STARTUP);
    Props().GetLogWhenStartup(value, HKEY_CURRENT_USER);
    EXPECT_EQ(value, 1u);
    CApplicationLog::Instance().SetReceiver(&log_);
}

TEST_F(MainDlgTest, PhoneConnectStartsTheConnectionManager) {
    CMainDlg& dlg = Make();
    dlg.OnCommand(ID_PHONE_CONNECT);
    // ID_NOTHING records nothing, so only the connection manager appears.
    dlg.OnCommand(ID_NOTHING);
    EXPECT_EQ(Opened(), (std::vector<std::string>{"connection manager"}));
}

} // namespace
} // namespace kestrune
